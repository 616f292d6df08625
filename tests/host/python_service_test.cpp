// The service's Python loop against the module on the platform test double: the test holds a
// PYTHON_EVAL block and plays the tick thread's part for it (the module's own tick waits on a
// timer that never fires), as the application would drive the block, and the loop evaluates
// what the block posts.
#include "host/python/python_service.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "application/python_blocks.h"
#include "host/errors.h"
#include "tests/support/cells.h"
#include "tests/support/eventually.h"
#include "tests/support/frame_library.h"

namespace {

class PythonServiceTest : public FrameLibraryTest {
  protected:
    void SetUp() override {
        FrameLibraryTest::SetUp();
        if (HasFatalFailure()) return;
        find("PythonIterator", PythonIterator);
        find("LogMessage", LogMessage);
        find("GetLogCount", GetLogCount);
        find("GetLogMessage", GetLogMessage);
        find("tavorin_double_install", double_install);
        find("tavorin_double_uninstall", double_uninstall);
        find("tavorin_double_wait_for_waiter", double_wait_for_waiter);
        find("__retrieve_py_ext", retrieve_py_ext);
        find("__publish_py_ext", publish_py_ext);
        find("PYTHON_EVAL_init__", eval_init);
        find("PYTHON_EVAL_body__", eval_body);
    }

    void TearDown() override {
        if (python_) {
            if (running_) lib.stopPLC();
            python_->stop();
            python_.reset();
        }
        if (double_uninstall) double_uninstall();  // after stopPLC, before the module goes
        FrameLibraryTest::TearDown();
    }

    // Starts the PLC and the Python loop; the module's tick thread waits on the test double's
    // timer, which the test never fires, so that the test's own cycles are the only ones.
    void start(const tavorin::PythonOptions& options = {}) {
        python_.emplace(options, tavorin::PythonBridge{PythonIterator, LogMessage});
        double_install();
        ASSERT_EQ(lib.startPLC(0, 0), 0);
        running_ = true;
        python_->start();
        ASSERT_TRUE(double_wait_for_waiter());
        eval_init(&block, 0);
    }

    // One cycle as the tick thread runs it, with the block called in the program's body.
    void cycle() {
        retrieve_py_ext();
        eval_body(&block);
        publish_py_ext();
    }

    // A rising edge of REQ with `script`, cycles until DONE, and REPLY; REQ falls after.
    std::string evaluate(const std::string& script) {
        set_string(block.SCRIPT, script);
        set_bool(block.REQ, true);
        bool done = eventually([&] {
            cycle();
            return iec_get(block.DONE) != 0;
        });
        set_bool(block.REQ, false);
        cycle();
        EXPECT_TRUE(done) << "no result for " << script;
        return done ? get_string(block.REPLY) : "<none>";
    }

    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (uint32_t i = 0, n = GetLogCount(1); i < n; ++i) {
            char buf[4096];
            uint32_t t = 0, s = 0, ns = 0;
            uint32_t size = GetLogMessage(1, i, buf, sizeof buf, &t, &s, &ns);
            out.emplace_back(buf, size < sizeof buf ? size : sizeof buf);
        }
        return out;
    }

    template <typename T>
    void find(const char* name, T*& out) {
        out = reinterpret_cast<T*>(dlsym(lib.handle, name));
        ASSERT_NE(out, nullptr) << name;
    }

    const char* (*PythonIterator)(const char*, void**) = nullptr;
    int (*LogMessage)(uint8_t, const char*, uint32_t) = nullptr;
    uint32_t (*GetLogCount)(uint8_t) = nullptr;
    uint32_t (*GetLogMessage)(uint8_t, uint32_t, char*, uint32_t, uint32_t*, uint32_t*,
                              uint32_t*) = nullptr;
    void (*double_install)() = nullptr;
    void (*double_uninstall)() = nullptr;
    bool (*double_wait_for_waiter)() = nullptr;
    void (*retrieve_py_ext)() = nullptr;
    void (*publish_py_ext)() = nullptr;
    void (*eval_init)(PYTHON_EVAL*, IEC_BOOL) = nullptr;
    void (*eval_body)(PYTHON_EVAL*) = nullptr;

    PYTHON_EVAL block{};
    std::optional<tavorin::PythonService> python_;
    bool running_ = false;
};

// 'a' then 199 euro signs (three bytes each): 126 bytes would end inside the 42nd sign.
const std::string kEuro = "\xE2\x82\xAC";
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(PythonServiceTest, RequestsOfTheBlockAreEvaluatedInOneNamespace) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char* script;
        std::string reply;
    } cases[] = {
        {"1+1", "2"},
        {"1/0", "ZeroDivisionError: division by zero"},
        {"x = 20", ""},   // statements give back nothing
        {"x + 1", "21"},  // and what they define stays for later requests
        {"def f(n):\n  return n * x", ""},
        {"f(2)", "40"},
        {"undefined_name", "NameError: name 'undefined_name' is not defined"},
        {"x = = 1", "SyntaxError: invalid syntax"},
        {"raise SystemExit(3)", "SystemExit: 3"},  // the interpreter stays up
        {"'ok'", "ok"},
        {"'a' * 126", std::string(126, 'a')},
        {"'b' * 200", std::string(126, 'b')},
        // Appended: "a" + std::string trips GCC 12's false -Wrestrict at -O3 (GCC bug 105329).
        {"'a' + '\\u20ac' * 199", std::string("a").append(repeat(kEuro, 41))},
        {"'\\u00e9' * 200", repeat("\xC3\xA9", 63)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evaluate(c.script), c.reply) << c.script;
    }
    EXPECT_EQ(python_->served(), std::size(cases));
    EXPECT_EQ(python_->failed(), 4u);
}

TEST_F(PythonServiceTest, AFailedRequestLogsItsTracebackAsAWarning) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(evaluate("def g():\n  return 1/0\ng()"), "ZeroDivisionError: division by zero");
    std::vector<std::string> logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Traceback (most recent call last)"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("in g"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("ZeroDivisionError: division by zero"), std::string::npos);
}

TEST_F(PythonServiceTest, TheStartUpFileRunsInTheRequestsNamespace) {
    std::ofstream("init.py") << "def double(n):\n    return 2 * n\nlimit = 7\n";
    tavorin::PythonOptions options;
    options.init_file = std::filesystem::absolute("init.py");
    ASSERT_NO_FATAL_FAILURE(start(options));
    EXPECT_EQ(evaluate("double(limit)"), "14");
}

TEST_F(PythonServiceTest, AStartUpFileThatRaisesIsRefusedWithItsTraceback) {
    std::ofstream("init.py") << "limit = 7\nlimit = missing + 1\n";
    tavorin::PythonOptions options;
    options.init_file = std::filesystem::absolute("init.py");
    try {
        tavorin::PythonService python(options, {PythonIterator, LogMessage});
        ADD_FAILURE() << "the start-up file's exception was not reported";
    } catch (const tavorin::RuntimeFailure& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("--python-init " + options.init_file.string()), std::string::npos)
            << message;
        EXPECT_NE(message.find("NameError: name 'missing' is not defined"), std::string::npos)
            << message;
        EXPECT_NE(message.find("line 2"), std::string::npos) << message;
    }
}

// Other threads can run Python while the loop waits for a request: it waits without the GIL.
TEST_F(PythonServiceTest, TheLoopWaitsForRequestsWithoutHoldingTheGil) {
    tavorin::Interpreter interpreter;
    tavorin::PythonLoop loop(interpreter, {PythonIterator, LogMessage});
    ASSERT_EQ(lib.startPLC(0, 0), 0);
    loop.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the loop parks meanwhile

    std::atomic<bool> evaluated{false};
    std::thread other([&] {
        EXPECT_EQ(interpreter.evaluate("sum(range(10))").text, "45");
        evaluated = true;
    });
    bool in_time = eventually([&] { return evaluated.load(); });
    // A loop holding the GIL would give it up once stopPLC ends it: the test then ends too.
    lib.stopPLC();
    other.join();
    loop.join();
    EXPECT_TRUE(in_time);
}

TEST_F(PythonServiceTest, TheLoopEndsAtStopPLC) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(evaluate("1+1"), "2");
    lib.stopPLC();
    running_ = false;
    EXPECT_TRUE(eventually([&] { return python_->finished(); }));
    python_->stop();
}

TEST_F(PythonServiceTest, AStopInterruptsARequestThatNeverEnds) {
    ASSERT_NO_FATAL_FAILURE(start());
    set_string(block.SCRIPT, "while True: pass");
    set_bool(block.REQ, true);
    ASSERT_TRUE(eventually([&] {
        cycle();
        return iec_get(block.EXCH_STATE) == EXCH_TAKEN;
    }));
    lib.stopPLC();
    running_ = false;
    python_->stop();
    EXPECT_TRUE(python_->finished());
    EXPECT_EQ(python_->failed(), 1u);  // KeyboardInterrupt
}

}  // namespace
