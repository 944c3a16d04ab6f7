#include "support/tls_h2_server.h"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

namespace test_support {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test TLS server: " + what);
}

// The freeing function is a template argument, so the deleter holds no state and one template
// serves each OpenSSL type below.
template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;

// The certificate is passed as both issuer and subject, since it signs itself. X509_add_ext stores
// a copy (-1 appends it), so the extension made here is still freed here.
void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) fail("cannot add an extension");
    X509_EXTENSION_free(ext);
}

// A self-signed certificate for 127.0.0.1, valid for a day around now.
Cert make_certificate(EVP_PKEY* key) {
    Cert cert(X509_new());
    if (!cert) fail("X509_new");
    // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago (-3600 s) to 24 hours ahead (86400 s).
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, which lets the certificate stand as its own root in
    // the client's CA file.
    X509_set_issuer_name(cert.get(), name);
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    // The client connects by address, so its check looks for an IP entry here; the common name
    // would not do for that.
    add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) fail("cannot sign the certificate");
    return cert;
}

// ALPN choice during the handshake: picks h2 if the client offers it. Otherwise the handshake goes
// on with no protocol agreed, and serve() speaks HTTP/2 all the same.
int select_h2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
              unsigned int inlen, void*) {
    unsigned char* chosen = nullptr;
    if (nghttp2_select_next_protocol(&chosen, outlen, in, inlen) != 1) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// One connection's HTTP/2 state: the streams whose requests are being read or answered.
struct Connection {
    // Filled by the callbacks while the request arrives, then by serve() with the reply; `offset`
    // counts the reply bytes already handed to nghttp2.
    struct Stream {
        std::string path;
        std::string body;
        std::string reply;
        std::size_t offset = 0;
        std::size_t limit = std::string::npos; // send no more of the reply than this
    };
    SSL* ssl = nullptr;
    nghttp2_session* session = nullptr;
    std::map<std::int32_t, Stream> streams;
    std::vector<std::int32_t> complete; // requests read whole, not yet answered
};

// The socket blocks, so a write either makes progress or has failed. A failure here makes
// nghttp2_session_send return an error, on which serve() leaves its loop.
ssize_t send_bytes(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                   void* user) {
    auto* c = static_cast<Connection*>(user);
    const int n = SSL_write(c->ssl, data, static_cast<int>(length));
    return n > 0 ? n : NGHTTP2_ERR_CALLBACK_FAILURE;
}

// Indexing the map is what creates the stream's entry.
int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_HEADERS) {
        static_cast<Connection*>(user)->streams[frame->hd.stream_id];
    }
    return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
              std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
              void* user) {
    auto* c = static_cast<Connection*>(user);
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":path") {
        c->streams[frame->hd.stream_id].path.assign(reinterpret_cast<const char*>(value), valuelen);
    }
    return 0;
}

// A body may come in several chunks, so each is appended.
int on_data(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* data,
            std::size_t length, void* user) {
    static_cast<Connection*>(user)->streams[stream].body.append(reinterpret_cast<const char*>(data),
                                                                length);
    return 0;
}

// A request ends with the END_STREAM flag, on its HEADERS frame if it has no body, else on its
// last DATA frame. The id is only queued here; serve() answers it once nghttp2 has taken in the
// bytes at hand.
int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    const bool request_part = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    if (request_part && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
        static_cast<Connection*>(user)->complete.push_back(frame->hd.stream_id);
    }
    return 0;
}

int on_close(nghttp2_session*, std::int32_t stream, std::uint32_t, void* user) {
    static_cast<Connection*>(user)->streams.erase(stream);
    return 0;
}

// nghttp2 calls this whenever it can send more of a reply. With a reply of 100 bytes and a limit
// of 40, the first call gives 40 bytes without EOF and the next defers, so the stream stays open
// and unfinished. With no limit, EOF goes out along with the last bytes.
ssize_t read_reply(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                   std::uint32_t* flags, nghttp2_data_source*, void* user) {
    auto* c = static_cast<Connection*>(user);
    Connection::Stream& stream = c->streams[stream_id];
    const std::size_t end = std::min(stream.reply.size(), stream.limit);
    if (stream.offset >= end) {
        if (end == stream.reply.size()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return 0;
        }
        return NGHTTP2_ERR_DEFERRED; // the rest never comes
    }
    const std::size_t n = std::min(length, end - stream.offset);
    std::memcpy(buf, stream.reply.data() + stream.offset, n);
    stream.offset += n;
    if (stream.offset == stream.reply.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

// The numbers beside each header are the lengths of its name and value (":status" is 7, "200" is
// 3). nghttp2 copies the headers, so a local array will do; the body is pulled later through
// read_reply, so stream.reply must be set before the session sends.
void submit_reply(Connection& c, std::int32_t stream) {
    const nghttp2_nv headers[] = {
        {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":status")),
         const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("200")), 7, 3,
         NGHTTP2_NV_FLAG_NONE},
        {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("content-type")),
         const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("application/json")), 12,
         16, NGHTTP2_NV_FLAG_NONE},
    };
    nghttp2_data_provider provider{};
    provider.read_callback = read_reply;
    if (nghttp2_submit_response(c.session, stream, headers, 2, &provider) != 0) {
        fail("cannot submit a reply");
    }
}

} // namespace

// Defined here so that the header needs no OpenSSL.
struct TlsH2Server::Tls {
    Key key;
    Cert cert;
    Context context;
};

TlsH2Server::TlsH2Server(Answer answer) : TlsH2Server(std::move(answer), Stall{}) {}

TlsH2Server::TlsH2Server(Answer answer, Stall stall)
    : answer_(std::move(answer)), stall_(stall), tls_(std::make_unique<Tls>()) {
    // A client that refuses the certificate closes the connection while the handshake still
    // writes to it: the write fails, as it should, instead of ending the test process.
    std::signal(SIGPIPE, SIG_IGN);
    tls_->key.reset(EVP_EC_gen("P-256"));
    if (!tls_->key) fail("cannot make a key");
    tls_->cert = make_certificate(tls_->key.get());
    ca_file_ = (dir_ / "test-ca.pem").string();
    FILE* out = std::fopen(ca_file_.c_str(), "w");
    // Only the certificate is written; the key stays in memory.
    if (out == nullptr || PEM_write_X509(out, tls_->cert.get()) != 1) fail("cannot write the CA");
    std::fclose(out);

    tls_->context.reset(SSL_CTX_new(TLS_server_method()));
    if (!tls_->context || SSL_CTX_use_certificate(tls_->context.get(), tls_->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->context.get(), tls_->key.get()) != 1) {
        fail("cannot set up TLS");
    }
    SSL_CTX_set_min_proto_version(tls_->context.get(), TLS1_2_VERSION);
    SSL_CTX_set_alpn_select_cb(tls_->context.get(), select_h2, nullptr);

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        fail("cannot listen");
    }
    // The bind asked for port 0, so getsockname has put the system's choice into `address`.
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the TLS context at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first, so that no connection is added afterwards. Shutting the sockets
// down wakes threads blocked in a TLS read or handshake. The joins are made outside the lock,
// since a connection thread may still need the mutex in record().
TlsH2Server::~TlsH2Server() {
    stopping_ = true;
    acceptor_.join();
    {
        const std::lock_guard lock(mutex_);
        for (const int fd : connection_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connection_threads_) t.join();
    ::close(listener_);
}

std::vector<TlsH2Server::Request> TlsH2Server::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void TlsH2Server::record(Request request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

void TlsH2Server::accept_loop() {
    int connections = 0;
    while (!stopping_) {
        // The 20 ms limit lets the loop notice stopping_ when no client comes.
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const std::lock_guard lock(mutex_);
        connection_fds_.push_back(fd);
        const int index = connections++;
        connection_threads_.emplace_back([this, fd, index] { serve(fd, index); });
    }
}

void TlsH2Server::serve(int fd, int connection) {
    using clock = std::chrono::steady_clock;
    SSL* ssl = SSL_new(tls_->context.get());
    SSL_set_fd(ssl, fd);
    Connection c;
    c.ssl = ssl;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, send_bytes);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
    // `c` is handed to each callback as its user pointer, so it has to outlive the session.
    nghttp2_session_server_new(&c.session, callbacks, &c);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // Only queued here; it goes out with the first nghttp2_session_send after the handshake.
    nghttp2_submit_settings(c.session, NGHTTP2_FLAG_NONE, settings, 1);

    const bool stalls = connection == 0 && stall_.hold_until > 0;
    std::vector<std::int32_t> held;
    clock::time_point first_held{};
    bool stalled = false;
    const bool accepted = SSL_accept(ssl) == 1;
    while (accepted && !stopping_) {
        if (!stalled) {
            for (const std::int32_t id : c.complete) {
                Connection::Stream& stream = c.streams[id];
                const Request request{stream.path, stream.body, connection};
                record(request);
                if (stalls) {
                    if (held.empty()) first_held = clock::now();
                    held.push_back(id);
                } else {
                    // Called without the mutex on this connection's thread, so `answer` can run
                    // for several connections at the same time.
                    stream.reply = answer_(request);
                    submit_reply(c, id);
                }
            }
            c.complete.clear();
            // The stall begins when enough requests are held, or over 5 seconds after the first
            // one. With hold_until 3 and only two requests, the time limit starts it. Only the
            // first held request gets a reply; the others stay unanswered.
            if (stalls && !held.empty() &&
                (held.size() >= stall_.hold_until ||
                 clock::now() - first_held > std::chrono::seconds(5))) {
                Connection::Stream& first = c.streams[held.front()];
                first.reply = answer_({first.path, first.body, connection});
                first.limit = stall_.sent_bytes;
                submit_reply(c, held.front());
                nghttp2_session_send(c.session);
                SSL_shutdown(ssl); // close_notify; TCP stays open, and nothing more is sent
                stalled = true;
            }
            if (nghttp2_session_send(c.session) != 0) break;
        }
        pollfd p{fd, POLLIN, 0};
        // OpenSSL may hold decrypted bytes that poll cannot see on the socket, so a time-out
        // counts as idle only if nothing is pending.
        if (::poll(&p, 1, 20) <= 0 && SSL_pending(ssl) == 0) continue;
        if (stalled) {
            char sink[4096];
            // Read straight from the socket, past TLS; a result of 0 means that the client has
            // closed its side.
            if (::recv(fd, sink, sizeof sink, 0) <= 0) break; // read and dropped
            continue;
        }
        std::uint8_t buffer[16384];
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        if (nghttp2_session_mem_recv(c.session, buffer, static_cast<std::size_t>(n)) < 0) break;
    }
    while (stalled && !stopping_) { // the TCP connection stays as the close_notify left it
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    nghttp2_session_del(c.session);
    // SSL_free leaves a descriptor given by SSL_set_fd open, hence the separate close.
    SSL_free(ssl);
    ::close(fd);
}

} // namespace test_support
