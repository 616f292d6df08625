// The Modbus TCP server on a real socket, with libmodbus as the client: many clients at once,
// the allow-list, the client limit, and connections that misbehave, which are closed alone.
#include "host/modbus/modbus_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "host/errors.h"
#include "modbus_fakes.h"
#include "tests/support/eventually.h"

namespace tavorin {
namespace {

using namespace std::chrono_literals;
using test::FakeImage;
using test::modbus_catalog;
using Clock = std::chrono::steady_clock;

// Owns one libmodbus context from construction to destruction and converts to modbus_t*, so a
// Client can be passed straight to the libmodbus calls. A failed connection is only recorded: a
// test asks connected() or sees its first request fail.
class Client {
  public:
    explicit Client(uint16_t port, int unit = 1) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        // Seconds, then microseconds: an answer that takes up to ten seconds on a loaded machine
        // still counts, and only a longer wait becomes an error.
        modbus_set_response_timeout(ctx_, 10, 0);
        modbus_set_slave(ctx_, unit);
        connected_ = modbus_connect(ctx_) == 0;
    }
    ~Client() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    bool connected() const { return connected_; }
    modbus_t* operator->() const { return ctx_; }
    operator modbus_t*() const { return ctx_; }

    // Gives the register's value, 0 to 65535, or the negated errno. The two ranges cannot overlap,
    // so one comparison tells both outcomes apart: 95 is a value, -EMBXILADD is exception 02 from
    // the server.
    int read_register(int address) {
        uint16_t value = 0;
        return modbus_read_registers(ctx_, address, 1, &value) == 1 ? value : -errno;
    }

  private:
    modbus_t* ctx_;
    bool connected_ = false;
};

// A plain TCP connection for frames no client library would send.
class RawSocket {
  public:
    explicit RawSocket(uint16_t port, const char* source = "127.0.0.1")
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawSocket() { close(fd_); }
    bool connected() const { return connected_; }
    // True only when the socket took every byte. MSG_NOSIGNAL turns a write to a closed connection
    // into an error return; without it SIGPIPE would end the whole test program.
    bool send_bytes(const std::vector<uint8_t>& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Closes one direction only: the server reads an end of stream after the bytes sent so far,
    // while its answers can still be received here.
    void end_writing() { shutdown(fd_, SHUT_WR); }
    // Sends what the socket takes now, without waiting for a peer that no longer reads.
    void send_without_waiting(const std::vector<uint8_t>& bytes) {
        send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    void shrink_receive_buffer() {
        const int size = 4096;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // Reads whatever arrives within `limit`; empty when the server closed the connection.
    enum class Got { data, closed, nothing };
    // Appends to `into`, at most 512 bytes a call, so callers loop until they hold the length they
    // expect. Got::nothing means the time ran out, or poll failed, with the connection not known
    // to be closed.
    Got receive(std::vector<uint8_t>& into, std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return Got::nothing;
        uint8_t buffer[512];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // A reset counts as closed as well as an orderly end: TCP may answer with a reset when a
        // server closes while bytes of ours are still unread.
        if (n <= 0) return Got::closed;
        into.insert(into.end(), buffer, buffer + n);
        return Got::data;
    }
    // Waits until the server closes the connection, discarding answers meanwhile.
    bool closed_by_server(std::chrono::milliseconds limit = 20s) {
        // The deadline is fixed once, so a server that keeps answering cannot prolong the wait.
        // Each receive takes at most 100 ms, which is also the most the limit can be overrun.
        const auto deadline = Clock::now() + limit;
        std::vector<uint8_t> ignored;
        while (Clock::now() < deadline) {
            if (receive(ignored, 100ms) == Got::closed) return true;
        }
        return false;
    }

  private:
    int fd_;
    bool connected_ = false;
};

// MBAP header and PDU of a request with transaction id `tid`.
std::vector<uint8_t> frame(uint16_t tid, std::vector<uint8_t> pdu, uint8_t unit = 1) {
    // The length field counts the unit byte and the PDU, not the six bytes before it. A five-byte
    // read request gives length 6 and a frame of 12 bytes.
    const std::size_t length = pdu.size() + 1;
    std::vector<uint8_t> f = {
        static_cast<uint8_t>(tid >> 8),    static_cast<uint8_t>(tid),    0,   0,
        static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), unit};
    for (uint8_t b : pdu) f.push_back(b);
    return f;
}

// Holds the values, the map and the server built over them. The server is declared last and so is
// destroyed first, while the image and the map it was given still exist.
class ServerTest : public ::testing::Test {
  protected:
    // Gives the variables known values before a server exists. The tests count on them: register 0
    // reads 95, and the first two input bits read 1 and 0.
    void SetUp() override {
        image.set("LEVEL_IN", int64_t{95});
        image.set("OUT_A", true);
        for (const char* name : {"OUT_B", "OUT_C", "FLAG_D"}) image.set(name, false);
        for (const char* name : {"SPARE_1", "SPARE_2", "SPARE_3"}) image.set(name, int64_t{0});
        for (const char* name : {"TOF0.ET", "TOF1.ET", "TOF2.ET"}) image.set(name, IecTime{0, 0});
    }
    // Port 0 lets the kernel pick a free port, so tests can run side by side; port() tells which
    // one it became. The byte timeout is replaced even in settings a test passes, and 300 ms is
    // far below the 20 seconds closed_by_server waits by default.
    void serve(ModbusServerSettings settings = {}) {
        if (settings.listen.empty()) settings.listen = "127.0.0.1:0";
        settings.byte_timeout = 300ms;
        server = std::make_unique<ModbusServer>(settings, map, image);
        server->start();
    }
    uint16_t port() const { return server->port(); }

    FakeImage image;
    ModbusMap map = test::lumorak_map();
    std::unique_ptr<ModbusServer> server;
};

TEST_F(ServerTest, SixteenClientsAtOnceEachGetTheirAnswers) {
    serve();
    constexpr int kClients = 16, kRounds = 100;
    std::atomic<int> good{0}, bad{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            Client client(port());
            if (!client.connected()) {
                // Counts all the rounds this client would have run, so that good and bad still add
                // up to 1600.
                bad += kRounds;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                uint8_t bits[4];
                const uint16_t mine = static_cast<uint16_t>(c * 1000 + i);
                // Clients share registers 1 to 3, so a written value is not read back: another
                // client may have replaced it. Register 0 is never written and must stay 95. The
                // first step that fails skips the rest of its round.
                const bool ok = modbus_write_register(client, 1 + c % 3, mine) == 1 &&
                                modbus_read_input_bits(client, 0, 4, bits) == 4 && bits[0] == 1 &&
                                bits[1] == 0 && client.read_register(0) == 95;
                (ok ? good : bad)++;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(good.load(), kClients * kRounds);
    const ModbusStats s = server->stats();
    // Each round sends three requests, a write, a read of bits and a read of a register: 3 * 16 *
    // 100 = 4800. Connecting adds none.
    EXPECT_EQ(s.requests, uint64_t{3} * kClients * kRounds);
    EXPECT_EQ(s.exceptions, 0u);
    EXPECT_EQ(s.connections, uint64_t{kClients});
}

TEST_F(ServerTest, ExceptionsReachTheClientAndAreCounted) {
    serve();
    Client client(port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.read_register(100), -EMBXILADD);
    EXPECT_EQ(modbus_write_bit(client, 0, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    uint8_t id[64];
    EXPECT_EQ(modbus_report_slave_id(client, sizeof id, id), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    EXPECT_EQ(client.read_register(0), 95);  // the connection stays in use after exceptions
    EXPECT_EQ(server->stats().exceptions, 3u);
    // The three refused requests and the good read: a request answered with an exception counts in
    // both totals.
    EXPECT_EQ(server->stats().requests, 4u);
}

TEST_F(ServerTest, AnotherUnitIdGetsTheGatewayException) {
    ModbusServerSettings settings;
    settings.unit = 5;
    serve(settings);
    Client mine(port(), 5), other(port(), 1);
    EXPECT_EQ(mine.read_register(0), 95);
    // The connection is accepted whatever unit the client uses; it is the request that gets the
    // exception.
    EXPECT_EQ(other.read_register(0), -EMBXGTAR);
}

TEST_F(ServerTest, SourcesOutsideTheAllowListAreClosedAtAcceptAndCounted) {
    ModbusServerSettings settings;
    settings.allow = {"127.0.0.1"};
    serve(settings);
    RawSocket outsider(port(), "127.0.0.2");
    // The kernel completes the handshake before the server looks at the source address, so even a
    // refused peer sees its connect succeed and learns of the refusal by the close.
    ASSERT_TRUE(outsider.connected());
    // The result is ignored because the server may have closed the connection already.
    outsider.send_bytes(frame(1, {0x03, 0, 0, 0, 1}));
    EXPECT_TRUE(outsider.closed_by_server());
    EXPECT_TRUE(eventually([&] { return server->stats().refused == 1; }));
    Client insider(port());
    EXPECT_EQ(insider.read_register(0), 95);
}

TEST_F(ServerTest, ByDefaultEveryLoopbackSourceIsServed) {
    serve();
    RawSocket local(port(), "127.0.0.2");
    ASSERT_TRUE(local.connected());
    ASSERT_TRUE(local.send_bytes(frame(7, {0x03, 0, 0, 0, 1})));
    std::vector<uint8_t> answer;
    // TCP may deliver the answer in pieces, so this gathers until 11 bytes are there: 7 of header,
    // then function, byte count and two of data. A close or a timeout ends the loop too, and the
    // comparison below then fails.
    while (answer.size() < 11 && local.receive(answer, 10s) == RawSocket::Got::data) {
    }
    EXPECT_EQ(answer, (std::vector<uint8_t>{0, 7, 0, 0, 0, 5, 1, 0x03, 2, 0, 95}));
}

TEST_F(ServerTest, ANewClientBeyondTheLimitClosesTheLongestIdleConnection) {
    ModbusServerSettings settings;
    settings.max_clients = 2;
    serve(settings);
    RawSocket first(port());  // connects and never asks anything
    // Waits until the server has counted the first connection, so that it is surely the older one
    // when the second arrives. A connect that returned does not yet prove that the server accepted
    // it.
    ASSERT_TRUE(eventually([&] { return server->stats().clients == 1; }));
    Client second(port());
    ASSERT_EQ(second.read_register(0), 95);
    Client third(port());
    EXPECT_EQ(third.read_register(0), 95);
    EXPECT_TRUE(first.closed_by_server());
    EXPECT_EQ(second.read_register(0), 95);  // the one that asked last stays
    // Making room is counted as an idle close, neither as a refusal nor as a drop.
    EXPECT_EQ(server->stats().refused, 0u);
    // The closed connection's thread counts it as it ends, perhaps after the client saw it.
    EXPECT_TRUE(eventually([&] { return server->stats().idle_closed == 1; }));
    EXPECT_EQ(server->stats().dropped, 0u);
}

TEST_F(ServerTest, ThirtyTwoIdleConnectionsDoNotLockANewClientOut) {
    serve();  // the default of 32 clients
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (int i = 0; i < 32; ++i) idle.push_back(std::make_unique<RawSocket>(port()));
    // All 32 slots must be taken before the late client connects; otherwise it could find a free
    // one and the test would show nothing.
    ASSERT_TRUE(eventually([&] { return server->stats().clients == 32; }));
    Client late(port());
    EXPECT_EQ(late.read_register(0), 95);
    EXPECT_EQ(server->stats().refused, 0u);
    EXPECT_TRUE(eventually([&] { return server->stats().idle_closed >= 1; }));
}

TEST_F(ServerTest, ASilentPeerIsClosedAfterTheIdleTimeoutAndItsSlotComesBack) {
    ModbusServerSettings settings;
    settings.max_clients = 1;
    settings.idle_timeout = 1s;  // well above the pauses of the busy client below
    serve(settings);
    // A peer that vanished looks like this one from the server's side: it never sends again.
    RawSocket vanished(port());
    EXPECT_TRUE(vanished.closed_by_server());
    EXPECT_TRUE(eventually([&] { return server->stats().clients == 0; }));
    EXPECT_TRUE(eventually([&] { return server->stats().idle_closed == 1; }));
    // A client that keeps asking within the timeout is not closed.
    Client busy(port());
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(busy.read_register(0), 95) << i;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(server->stats().idle_closed, 1u);
}

TEST_F(ServerTest, AFunctionCodeWithItsHighBitSetGetsAWellFormedException) {
    serve();
    RawSocket raw(port());
    // These codes carry the exception bit already, so setting it changes nothing and the answer
    // repeats the code as sent. All three go over one connection, which must therefore survive
    // each exception.
    for (const uint8_t function : {uint8_t{0x80}, uint8_t{0x81}, uint8_t{0xFF}}) {
        ASSERT_TRUE(raw.send_bytes(frame(0x1234, {function, 0x00, 0x00})));
        std::vector<uint8_t> got;
        while (got.size() < 9 && raw.receive(got, 5s) == RawSocket::Got::data) {
        }
        // Transaction, protocol 0, length 3, unit, the function with its high bit, code 01.
        EXPECT_EQ(got, (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 3, 1, function, 0x01}))
            << int{function};
    }
    EXPECT_EQ(server->stats().exceptions, 3u);
}

TEST_F(ServerTest, AClientThatStopsReadingItsAnswersIsDroppedAndCounted) {
    ModbusServerSettings settings;
    settings.send_timeout = 200ms;
    serve(settings);
    RawSocket reader(port());
    reader.shrink_receive_buffer();
    // Many answers never read fill our receive buffer and the server's send buffer.
    std::vector<uint8_t> batch;
    // Each request is 12 bytes and its answer 17 (7 of header, function, byte count, 8 of data),
    // so a batch of 2400 bytes asks for 3400 bytes of answers. The batch is sent again on each try
    // below.
    for (uint16_t tid = 0; tid < 200; ++tid) {
        const std::vector<uint8_t> one =
            frame(tid, {0x03, 0x00, 0x00, 0x00, 0x04});  // 4 holding registers
        batch.insert(batch.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(eventually(
        [&] {
            reader.send_without_waiting(batch);
            return server->stats().dropped == 1;
        },
        60s));
    EXPECT_EQ(server->stats().idle_closed, 0u);
}

// The name becomes the last part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct BadFrame {
    const char* name;
    std::vector<uint8_t> bytes;
};

class MisbehavingClient : public ServerTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(MisbehavingClient, IsClosedAloneWhileAnotherKeepsItsAnswers) {
    serve();
    Client good(port());
    ASSERT_EQ(good.read_register(0), 95);
    RawSocket bad(port());
    ASSERT_TRUE(bad.send_bytes(GetParam().bytes));
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // While this thread runs, only it may use `good`: a libmodbus context is not made for use from
    // two threads at once.
    std::thread poller([&] {
        while (!done) {
            if (good.read_register(0) != 95) ++failures;
        }
    });
    EXPECT_TRUE(bad.closed_by_server());
    done = true;
    poller.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(eventually([&] { return server->stats().dropped == 1; }));
}

std::vector<uint8_t> oversized_write() {
    // Write 125 registers: byte count 250 makes the frame longer than Modbus TCP allows.
    std::vector<uint8_t> pdu = {0x10, 0, 0, 0, 125, 250};
    // The PDU grows to 256 bytes, above the 253 that Modbus allows, and the whole frame to 263,
    // above 260.
    pdu.resize(pdu.size() + 250, 0);
    return frame(1, pdu);
}

// Works on its own copy of the frame. The offsets used below lie in the header: 3 is the low byte
// of the protocol id, 4 and 5 are the high and low bytes of the length.
std::vector<uint8_t> with(std::vector<uint8_t> f, std::size_t at, uint8_t value) {
    f[at] = value;
    return f;
}

// The read request's true length is 6, so 3 and 9 contradict its function. In the 0x2B frame a
// high byte of 1 turns length 5 into 261. The half frame announces 6 bytes after the length field
// and brings 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, MisbehavingClient,
    ::testing::Values(
        BadFrame{"HalfAFrameThenSilence", {0, 1, 0, 0, 0, 6, 1, 0x03, 0}},
        BadFrame{"AnotherProtocolId", with(frame(1, {0x03, 0, 0, 0, 1}), 3, 1)},
        BadFrame{"LengthShorterThanTheRequest", with(frame(1, {0x03, 0, 0, 0, 1}), 5, 3)},
        BadFrame{"LengthLongerThanTheRequest", with(frame(1, {0x03, 0, 0, 0, 1}), 5, 9)},
        BadFrame{"LengthBeyondTheLargestFrame", with(frame(1, {0x2B, 0x0E, 1, 0}), 4, 1)},
        BadFrame{"OversizedWrite", oversized_write()}),
    [](const ::testing::TestParamInfo<BadFrame>& p) { return std::string(p.param.name); });

TEST_F(ServerTest, AnUnknownFunctionWithDataIsAnsweredAndTheNextFrameStillParses) {
    serve();
    RawSocket raw(port());
    std::vector<uint8_t> both = frame(1, {0x2B, 0x0E, 0x01, 0x00});  // read device identification
    const std::vector<uint8_t> next = frame(2, {0x03, 0, 0, 0, 1});
    both.insert(both.end(), next.begin(), next.end());
    // Both frames go out in one send, so the server has to find the start of the second from the
    // length of the first, though it does not know the function.
    ASSERT_TRUE(raw.send_bytes(both));
    std::vector<uint8_t> answers;
    while (answers.size() < 9 + 11 && raw.receive(answers, 10s) == RawSocket::Got::data) {
    }
    EXPECT_EQ(answers, (std::vector<uint8_t>{0, 1, 0, 0, 0, 3, 1, 0xAB, 0x01,  // exception 01
                                             0, 2, 0, 0, 0, 5, 1, 0x03, 2,    0, 95}));
}

TEST_F(ServerTest, RandomBytesNeitherStopTheServerNorDisturbOtherClients) {
    serve();
    Client good(port());
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, answers{0};
    std::thread poller([&] {
        while (!done) (good.read_register(0) == 95 ? answers : failures)++;
    });
    // The seed is fixed and the sequence of mt19937 is laid down by the C++ standard, so each run
    // sends the same bytes and a failure can be repeated.
    std::mt19937 random(20261223);
    auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
    int closed = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> bytes;
        if (i % 2 == 0) {
            // A sound header and a random body: reaches the request handling.
            std::vector<uint8_t> pdu(1 + random() % 12);
            for (auto& b : pdu) b = byte();
            // One frame in four gets a function from 1 to 16, the range of the common reads and
            // writes; a wholly random code would seldom fall there.
            if (i % 4 == 0) pdu[0] = static_cast<uint8_t>(1 + random() % 16);
            bytes = frame(static_cast<uint16_t>(i), pdu);
        } else {
            bytes.resize(1 + random() % 300);
            for (auto& b : bytes) b = byte();
        }
        // One connection per frame, closed for writing after it, so that every frame is taken
        // to its end (an answer, an exception or a refusal) instead of waiting for more bytes.
        RawSocket raw(port());
        raw.send_bytes(bytes);
        raw.end_writing();
        closed += raw.closed_by_server(10s) ? 1 : 0;
    }
    EXPECT_EQ(closed, 3000);
    done = true;
    poller.join();
    EXPECT_EQ(failures.load(), 0);
    // Without this, a poller that never completed a read would pass with zero failures.
    EXPECT_GT(answers.load(), 0);
    const ModbusStats s = server->stats();
    EXPECT_GT(s.exceptions, 0u);  // the random bodies reached the request handling
    EXPECT_GT(s.dropped, 0u);
    Client after(port());
    EXPECT_EQ(after.read_register(0), 95);
}

TEST_F(ServerTest, StopClosesIdleClientsAndJoins) {
    serve();
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawSocket>(port()));
    ASSERT_TRUE(eventually([&] { return server->stats().clients == 4; }));
    server->stop();
    for (auto& s : idle) EXPECT_TRUE(s->closed_by_server(5s));
    // Read without waiting: by the time stop() returns, no client may be counted any more.
    // Connections ended by a stop are not drops either.
    EXPECT_EQ(server->stats().clients, 0u);
    EXPECT_EQ(server->stats().dropped, 0u);
}

TEST(ServerSettings, AnAddressThatIsInUseOrMalformedIsRefused) {
    FakeImage image;
    const ModbusMap map = test::lumorak_map();
    ModbusServerSettings first;
    first.listen = "127.0.0.1:0";
    ModbusServer taken(first, map, image);
    ModbusServerSettings again;
    // The first server has its port before start() is called, so the address is taken from
    // construction on, and the second constructor must fail.
    again.listen = "127.0.0.1:" + std::to_string(taken.port());
    EXPECT_THROW(ModbusServer(again, map, image), RuntimeFailure);
    // In turn: no port, a port above 65535, an address with colons of its own, and a port that is
    // not a number. These are BadInput, whereas an address in use is a RuntimeFailure.
    for (const char* text : {"127.0.0.1", "127.0.0.1:99999", "::1:502", "127.0.0.1:x"}) {
        ModbusServerSettings bad;
        bad.listen = text;
        EXPECT_THROW(ModbusServer(bad, map, image), BadInput) << text;
    }
    ModbusServerSettings allow;
    allow.listen = "127.0.0.1:0";
    // The allow-list takes numeric addresses; a host name is refused at construction.
    allow.allow = {"localhost"};
    EXPECT_THROW(ModbusServer(allow, map, image), BadInput);
}

}  // namespace
}  // namespace tavorin
