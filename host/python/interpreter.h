// The embedded Python interpreter and the one namespace (__main__'s) in which every request of
// the module and the start-up file run, so that names defined by one are seen by the next.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tavorin {

class Interpreter {
  public:
    // What an evaluation gave back.
    struct Evaluation {
        std::string text;       // str() of an expression, "" for statements, else the
                                // exception's last line ("ZeroDivisionError: division by zero")
        bool failed = false;    // an exception was raised
        std::string traceback;  // the whole formatted traceback when failed
    };

    // Starts the interpreter without Python's signal handlers (SIGINT and SIGTERM are the
    // service's) and without adding the current directory to sys.path, then releases the GIL.
    // Construct and destroy on the same thread; one instance per process. Throws
    // RuntimeFailure if the interpreter cannot be started.
    Interpreter();
    // Takes the GIL back and finalises the interpreter. Every thread that attached must have
    // detached.
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Runs a file of statements in the namespace. Any thread; takes the GIL while it runs.
    // Throws RuntimeFailure naming the file, with the traceback, if it cannot be read or raises.
    void run_file(const std::filesystem::path& file);

    // Evaluates one request: as an expression if it parses as one, else as statements. Any
    // thread; takes the GIL only while Python runs. Never throws for anything Python raises,
    // SystemExit included: the interpreter stays up.
    Evaluation evaluate(std::string_view source);

    // Raises KeyboardInterrupt in a thread that is inside evaluate() at this moment, so that a
    // long evaluation ends at its next bytecode. Any thread; takes the GIL. No effect when no
    // evaluation runs or the running code does not come back to the interpreter (a blocking
    // call in C). Returns whether an evaluation was interrupted.
    bool interrupt_evaluation();

    // Keeps a Python thread state for the calling thread while it lives, so that repeated
    // evaluations on a long-running thread share one (threading.local, thread identity) and
    // interrupt_evaluation() can find it. Holds no GIL between evaluations.
    class ThreadAttachment {
      public:
        explicit ThreadAttachment(Interpreter& interpreter);
        ~ThreadAttachment();
        ThreadAttachment(const ThreadAttachment&) = delete;
        ThreadAttachment& operator=(const ThreadAttachment&) = delete;

      private:
        void* thread_state_;
        int gil_state_;
    };

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavorin
