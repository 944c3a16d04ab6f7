// The HTTP session on its own, against a plain local server: what a reply brings back, the
// reply bound, several exchanges in flight, kept connections, a hook that abandons an exchange,
// the kinds of transport failure, and a body streamed from a file.

#include "net/http.h"
#include "support/temp_dir.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An httplib server on 127.0.0.1 that the test gives its routes before start().
class LocalServer {
public:
    httplib::Server& routes() { return server_; }
    // The port is bound before the thread starts, so url() is right as soon as this returns. The
    // system picks a free port, which lets several servers run side by side. The loop then waits
    // until the server runs, so that neither a request nor stop() comes too early.
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("the test server cannot bind");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // stop() makes listen_after_bind() return, and only then can the join end. Without a started
    // thread, as when binding failed, there is nothing to join.
    ~LocalServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

net::Request get(const std::string& url) {
    net::Request request;
    request.url = url;
    request.direct = true; // whatever proxy the environment names
    return request;
}

// A port on 127.0.0.1 where nothing listens: bound for a moment by the system's choice, then
// closed.
int closed_port() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0 from the initialisation above, which asks the system to choose. getsockname
    // then writes the chosen port back into the same structure.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    // The port is held in network byte order and has to be turned round before it is printed into
    // an address.
    return ntohs(address.sin_port);
}

TEST(NetSession, ExchangeBringsStatusBodyAndHeadersAndSendsWhatWasAsked) {
    LocalServer server;
    // Filled in by the handler on a server thread, and read by the test only after perform() has
    // returned the reply.
    std::string seen_body;
    std::string seen_header;
    server.routes().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seen_body = req.body;
        seen_header = req.get_header_value("X-Asked");
        // Not the usual 200, so a status that was assumed instead of read would show.
        res.status = 201;
        res.set_header("X-Mixed-Case", "Some Value");
        res.set_content("reply: " + req.body, "text/plain");
    });
    server.start();
    net::Session session;
    net::Request request = get(server.url("/echo"));
    request.method = "POST";
    request.headers = {"X-Asked: yes", "Content-Type: text/plain"};
    request.body = "日本語 body";
    const net::Response response = net::perform(session, request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "reply: 日本語 body");
    // The server sends X-Mixed-Case. The session files header names in lower case and leaves the
    // value as it came.
    ASSERT_EQ(response.headers.count("x-mixed-case"), 1U);
    EXPECT_EQ(response.headers.at("x-mixed-case"), "Some Value");
    EXPECT_EQ(seen_body, "日本語 body");
    EXPECT_EQ(seen_header, "yes");
}

TEST(NetSession, ReplyPastItsBoundEndsTheExchangeAndTheSessionGoesOn) {
    LocalServer server;
    server.routes().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100'000, 'x'), "text/plain");
    });
    server.routes().Get("/small", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    server.start();
    net::Session session;
    net::Request request = get(server.url("/big"));
    // The reply has 100,000 bytes, a hundred times this bound.
    request.max_reply_bytes = 1000;
    try {
        net::perform(session, request);
        ADD_FAILURE() << "a reply past the bound was read";
    } catch (const net::TransportError& e) {
        // Lasting, since asking again would bring the same reply.
        EXPECT_EQ(e.kind(), net::TransportError::Kind::lasting);
        EXPECT_EQ(std::string(e.what()),
                  "the service's reply is larger than 1000 bytes; it was not read to its end");
    }
    // The exchange is dropped in the middle of its reply, so this checks that it was also taken
    // off the session, and the next request that the session still works.
    EXPECT_EQ(session.in_flight(), 0U);
    EXPECT_EQ(net::perform(session, get(server.url("/small"))).body, "ok");
}

TEST(NetSession, ExchangesInFlightComeBackUnderTheirTagsAndKeepTheirConnection) {
    LocalServer server;
    // The two waits are served at the same time on different server threads, so the list of ports
    // needs a lock.
    std::mutex mutex;
    std::vector<int> client_ports;
    // The number in the path is both the delay in milliseconds and the reply, so each body tells
    // which request it answers.
    server.routes().Get(R"(/wait/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        {
            const std::lock_guard lock(mutex);
            // The client's end of the connection: two requests with the same port came over the
            // same connection.
            client_ports.push_back(req.remote_port);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.matches[1])));
        res.set_content(req.matches[1], "text/plain");
    });
    server.start();
    net::Session session;
    // The slowest first: the tags, not the order of starting, say which is which.
    session.start(7, get(server.url("/wait/300")));
    session.start(8, get(server.url("/wait/0")));
    std::map<std::size_t, std::string> bodies;
    // Bounds the loop, so a session that never finishes fails the comparison below instead of
    // hanging the test.
    const auto give_up_at = std::chrono::steady_clock::now() + 20s;
    while (session.in_flight() > 0 && std::chrono::steady_clock::now() < give_up_at) {
        // One wait may bring no finished exchange, one or both, so results are gathered by tag
        // until none is in flight.
        for (net::Session::Finished& done : session.wait(50ms)) {
            ASSERT_TRUE(done.response.has_value()) << done.failure->what();
            bodies[done.tag] = done.response->body;
        }
    }
    EXPECT_EQ(bodies, (std::map<std::size_t, std::string>{{7, "300"}, {8, "0"}}));

    // One exchange after another on the session: the connection kept alive is used again.
    client_ports.clear();
    for (int i = 0; i < 3; ++i) net::perform(session, get(server.url("/wait/0")));
    // One port was noted for each request, and a set of size 1 means that all three were the same.
    ASSERT_EQ(client_ports.size(), 3U);
    EXPECT_EQ(std::set<int>(client_ports.begin(), client_ports.end()).size(), 1U);
}

TEST(NetSession, ThrowFromTheHookAbandonsTheExchangeAndLeavesNoneInFlight) {
    LocalServer server;
    std::atomic<bool> release{false};
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // The handler ends by itself after 10 seconds, so a failing test cannot hold up the
        // server's shutdown for ever.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!release && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        res.set_content("late", "text/plain");
    });
    server.routes().Get("/quick", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("quick", "text/plain");
    });
    server.start();
    // A type of the test's own, so catching it proves that the hook's exception came through
    // perform() unchanged.
    struct Stopped {};
    net::Session session;
    int calls = 0;
    // The GET has no body and its reply is held back, so the hook must be called while the session
    // merely waits. The third call throws, and the count of 3 below shows that no call follows.
    const net::BodySentHook stop_at_the_third = [&](std::uint64_t) {
        if (++calls == 3) throw Stopped{};
    };
    EXPECT_THROW(net::perform(session, get(server.url("/slow")), stop_at_the_third), Stopped);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(session.in_flight(), 0U);
    // Lets the handler that is still waiting finish now, not at its 10-second limit.
    release = true;
    EXPECT_EQ(net::perform(session, get(server.url("/quick"))).body, "quick");
}

TEST(NetSession, TransportFailuresSayWhetherWaitingMayMendThem) {
    LocalServer server;
    server.routes().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(2s);
        res.set_content("late", "text/plain");
    });
    server.start();
    net::Session session;

    // Nobody listens on this port, so the connection is refused. A service may start later, hence
    // the kind may_pass.
    net::Request refused = get("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    try {
        net::perform(session, refused);
        ADD_FAILURE() << "a closed port answered";
    } catch (const net::TransportError& e) {
        EXPECT_EQ(e.kind(), net::TransportError::Kind::may_pass) << e.what();
        // rfind from position 0 is a test for a prefix. The rest of the message is left open, as
        // it may vary.
        EXPECT_EQ(std::string(e.what()).rfind("cannot reach the service: ", 0), 0U) << e.what();
    }

    net::Request stalled = get(server.url("/stall"));
    // A tenth of the 2 seconds for which the handler sleeps, so the limit is sure to come first.
    stalled.total_timeout = 200ms;
    try {
        net::perform(session, stalled);
        ADD_FAILURE() << "no time-out";
    } catch (const net::TransportError& e) {
        EXPECT_TRUE(e.timed_out()) << e.what();
    }

    // An address past libcurl's own length limit: the request cannot be formed, and nothing
    // is sent.
    net::Request unformed = get(server.url("/" + std::string(9 * 1024 * 1024, 'a')));
    try {
        net::perform(session, unformed);
        ADD_FAILURE() << "an address past the limit was sent";
    } catch (const net::TransportError& e) {
        EXPECT_EQ(e.kind(), net::TransportError::Kind::lasting) << e.what();
        EXPECT_EQ(
            std::string(e.what()).rfind("cannot form the HTTP request: the address refused", 0), 0U)
            << e.what();
    }
    // All three failures, including the request that could not be formed, must leave nothing
    // behind in the session.
    EXPECT_EQ(session.in_flight(), 0U);
}

// A header line longer than libcurl takes is named as what it is, not as a lack of memory.
TEST(NetSession, HeaderLinePastItsBoundIsNamed) {
    LocalServer server;
    server.routes().Get("/long", [](const httplib::Request&, httplib::Response& res) {
        // Twice 100,000 bytes in one line. The body is tiny, so only the header can be what ends
        // the exchange.
        res.set_header("X-Long", std::string(200'000, 'a'));
        res.set_content("ok", "text/plain");
    });
    server.start();
    net::Session session;
    try {
        net::perform(session, get(server.url("/long")));
        ADD_FAILURE() << "a header line of 200,000 bytes was taken";
    } catch (const net::TransportError& e) {
        // The number is taken from the constant, so the expected words follow if the bound is
        // changed.
        EXPECT_EQ(std::string(e.what()), "the service sent a header line longer than " +
                                             std::to_string(net::k_max_header_line_bytes) +
                                             " bytes");
        EXPECT_EQ(e.kind(), net::TransportError::Kind::lasting);
    }
}

TEST(NetSession, BodyStreamedFromAFileIsTheSizeAnnouncedEvenIfTheFileGrows) {
    test_support::TempDir dir;
    const auto path = dir / "recording.mp3";
    std::string bytes;
    // The pattern repeats every 251 bytes, which no power of two divides into. A block of 65,536
    // bytes sent twice or out of place would be 25 bytes out of step and would show in the
    // comparison.
    for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>(i * 7 % 251);
    // The stream is a temporary, closed at the end of this statement, so all the bytes are in the
    // file before it is opened below.
    std::ofstream(path, std::ios::binary) << bytes;
    auto file = std::make_shared<common::RegularFile>(path.string());
    // Appended after the file was opened. The size asked for later must still be the 300,000 bytes
    // of the opening, or the body would end with these words.
    std::ofstream(path, std::ios::binary | std::ios::app) << "grown later";

    LocalServer server;
    std::string received;
    server.routes().Post("/upload", [&](const httplib::Request&, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        // The body comes in pieces. Returning true asks for the next one, and false would break
        // off the upload.
        reader([&](const char* data, std::size_t length) {
            received.append(data, length);
            return true;
        });
        res.set_content("stored", "text/plain");
    });
    server.start();
    net::Session session;
    net::Request request = get(server.url("/upload"));
    request.method = "POST";
    request.headers = {"Content-Type: audio/mpeg"};
    request.upload_file = file;
    request.upload_size = file->size();
    std::uint64_t most_sent = 0;
    const net::BodySentHook note = [&](std::uint64_t sent) {
        most_sent = std::max(most_sent, sent);
    };
    const net::Response response = net::perform(session, request, note);
    EXPECT_EQ(response.body, "stored");
    EXPECT_EQ(received.size(), bytes.size());
    // Compared as a truth value, so that a failure does not print 300,000 bytes twice.
    EXPECT_TRUE(received == bytes) << "the body differs from the file";
    // An upper limit only: the hook may not report more than the announced size.
    EXPECT_LE(most_sent, bytes.size());
}

} // namespace
