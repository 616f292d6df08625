/*
 * Embeds one Python interpreter in the process and runs files and short sources in the namespace
 * of __main__, so that what a file defines is there for later evaluations. The constructor leaves
 * the GIL released, and each operation takes it for its own duration, which lets several threads
 * call in. An evaluation lists its thread in shared state, through which another thread can
 * interrupt it. Python exceptions do not leave as such: run_file turns them into RuntimeFailure
 * and evaluate into a failed Evaluation.
 */
#include "host/python/interpreter.h"

#include <pybind11/embed.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/errors.h"

namespace py = pybind11;

namespace tavorin {

struct Interpreter::State {
    // Declared first so that it is destroyed last, after every object below.
    py::scoped_interpreter guard{/*init_signal_handlers=*/false, 0, nullptr,
                                 /*add_program_dir_to_path=*/false};
    // The globals and locals of all code run here, shared between threads: an assignment in one
    // evaluation is seen by the next.
    py::dict names;
    py::object compile;
    py::object format_exception_only;
    py::object format_exception;
    // Threads inside evaluate(), by Python thread identity. Guarded by the GIL.
    std::vector<unsigned long> evaluating;
    PyThreadState* own_thread = nullptr;  // the constructing thread's, while the GIL is released
};

namespace {

// One flag for the whole process; the exchange makes sure that of two constructors racing each
// other just one goes on.
std::atomic<bool> started{false};

// The text of a Python str, as UTF-8; characters UTF-8 cannot carry (lone surrogates) are
// written as backslash escapes rather than failing the request.
std::string utf8(const py::handle& text) {
    py::object bytes = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!bytes) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(bytes.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

std::string rstrip_newlines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

Interpreter::Interpreter() {
    if (started.exchange(true)) throw RuntimeFailure("the Python interpreter is already running");
    try {
        state_ = std::make_unique<State>();
        state_->names = py::module_::import("__main__").attr("__dict__");
        py::module_ builtins = py::module_::import("builtins");
        py::module_ traceback = py::module_::import("traceback");
        state_->compile = builtins.attr("compile");
        state_->format_exception_only = traceback.attr("format_exception_only");
        state_->format_exception = traceback.attr("format_exception");
    } catch (const std::exception& e) {
        state_.reset();
        started = false;
        throw RuntimeFailure(std::string("cannot start the Python interpreter: ") + e.what());
    }
    // Gives up the GIL that starting the interpreter left with this thread; otherwise other
    // threads would wait for it forever in Gil.
    state_->own_thread = PyEval_SaveThread();
}

Interpreter::~Interpreter() {
    // The GIL must be held again before the state goes, because destroying its Python objects
    // changes reference counts and the guard shuts the interpreter down.
    PyEval_RestoreThread(state_->own_thread);
    state_.reset();
    started = false;
}

namespace {

// Works on a thread Python has not seen before, for which PyGILState_Ensure makes a thread state,
// and may be nested. Copies are ruled out because each would release once more.
struct Gil {
    PyGILState_STATE state = PyGILState_Ensure();
    ~Gil() { PyGILState_Release(state); }
    Gil() = default;
    Gil(const Gil&) = delete;
    Gil& operator=(const Gil&) = delete;
};

// The exception's last line and its whole traceback, as Python prints them.
void describe(const py::error_already_set& error, const py::object& format_only,
              const py::object& format_all, Interpreter::Evaluation& out) {
    out.failed = true;
    try {
        // For a syntax error the list starts with the file and the marked source line; the last
        // element holds the type and message.
        py::list only = format_only(error.type(), error.value());
        out.text =
            only.empty() ? std::string(error.what()) : rstrip_newlines(utf8(only[only.size() - 1]));
        py::list all =
            format_all(error.type(), error.value(), error.trace() ? error.trace() : py::none());
        std::string traceback;
        for (const py::handle& line : all) traceback += utf8(line);
        out.traceback = rstrip_newlines(std::move(traceback));
    } catch (const std::exception& e) {
        // The formatting itself failed (memory): what pybind11 knows is still worth reporting.
        out.text = error.what();
        out.traceback = out.text;
    }
}

}  // namespace

void Interpreter::run_file(const std::filesystem::path& file) {
    // The file is read before the GIL is taken, so a slow disk does not hold up evaluations on
    // other threads.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw RuntimeFailure(file.string() + ": cannot read: " + std::strerror(errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw RuntimeFailure(file.string() + ": cannot read: " + std::strerror(errno));
    std::string source = content.str();

    Gil gil;
    try {
        // Passing bytes rather than text lets Python honour an encoding declaration in the file.
        // dont_inherit keeps the compiler flags of calling code out.
        py::object code = state_->compile(py::bytes(source), file.string(), "exec",
                                          py::arg("dont_inherit") = true);
        // Stays set after the run, so later evaluations see the path of the file run last.
        state_->names["__file__"] = file.string();
        py::object done = py::reinterpret_steal<py::object>(
            PyEval_EvalCode(code.ptr(), state_->names.ptr(), state_->names.ptr()));
        if (!done) throw py::error_already_set();
    } catch (const py::error_already_set& e) {
        Evaluation out;
        describe(e, state_->format_exception_only, state_->format_exception, out);
        throw RuntimeFailure(file.string() + ": " + out.text + "\n" + out.traceback);
    }
}

Interpreter::Evaluation Interpreter::evaluate(std::string_view source) {
    Evaluation out;
    Gil gil;
    unsigned long self = PyThread_get_thread_ident();
    // Listed before compiling, so that interrupt_evaluation can reach this thread from the start.
    state_->evaluating.push_back(self);
    try {
        py::bytes text(source.data(), source.size());
        py::object code;
        // Tried as an expression first, since only that has a value to show: "1 + 2" gives "3". "x
        // = 5" fails as one, is compiled as statements and leaves the text empty.
        bool expression = true;
        try {
            code = state_->compile(text, "<plc>", "eval", py::arg("dont_inherit") = true);
        } catch (const py::error_already_set& e) {
            // Anything else, such as an interrupt or lack of memory, says nothing about the kind
            // of source and goes to the outer handler.
            if (!e.matches(PyExc_SyntaxError)) throw;
            expression = false;
        }
        // Not an expression: statements, whose own syntax error is the one worth reporting.
        if (!expression) {
            code = state_->compile(text, "<plc>", "exec", py::arg("dont_inherit") = true);
        }
        py::object value = py::reinterpret_steal<py::object>(
            PyEval_EvalCode(code.ptr(), state_->names.ptr(), state_->names.ptr()));
        if (!value) throw py::error_already_set();
        // str() may run Python code of the value's class and raise, so it belongs inside the try.
        // An expression that yields None gives "None".
        if (expression) out.text = utf8(py::str(value));
    } catch (const py::error_already_set& e) {
        out = Evaluation{};
        describe(e, state_->format_exception_only, state_->format_exception, out);
    } catch (const std::exception& e) {
        out = Evaluation{};
        out.failed = true;
        out.text = e.what();
        out.traceback = out.text;
    }
    auto& list = state_->evaluating;
    // The entry pushed above is still there, so find succeeds; one entry is erased per call.
    list.erase(std::find(list.begin(), list.end(), self));
    // An interrupt that came after the evaluation's last bytecode is still pending in this
    // thread's state; it must not end the next evaluation.
    PyThreadState_SetAsyncExc(self, nullptr);
    return out;
}

// Raises KeyboardInterrupt in the threads now evaluating and tells whether there was one. It takes
// effect when the thread next runs bytecode, so a blocking C call ends first.
bool Interpreter::interrupt_evaluation() {
    Gil gil;
    bool any = false;
    for (unsigned long thread : state_->evaluating) {
        // The call stands left of the || so that it is made for each thread, even once any is
        // true.
        any = PyThreadState_SetAsyncExc(thread, PyExc_KeyboardInterrupt) > 0 || any;
    }
    return any;
}

// Creates this thread's Python state and then lets go of the GIL while keeping the state. Later
// Gil objects on the thread reuse it instead of making and destroying one per call.
Interpreter::ThreadAttachment::ThreadAttachment(Interpreter&) {
    gil_state_ = static_cast<int>(PyGILState_Ensure());
    thread_state_ = PyEval_SaveThread();
}

// Undoes the constructor in reverse order, so it must run on the same thread and while the
// interpreter still exists.
Interpreter::ThreadAttachment::~ThreadAttachment() {
    PyEval_RestoreThread(static_cast<PyThreadState*>(thread_state_));
    PyGILState_Release(static_cast<PyGILState_STATE>(gil_state_));
}

}  // namespace tavorin
