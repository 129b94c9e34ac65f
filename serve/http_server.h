#pragma once

#include "serve/request_watchdog.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

struct MHD_Daemon;
struct MHD_Connection;

namespace lumiclip {

// What one client may take of the server. A client that sends its request too slowly is cut off when
// the time for the whole request is up (RequestWatchdog); its connection never holds up the others,
// which the server's own threads go on serving.
struct HttpLimits {
    unsigned connections = 512;
    unsigned perClient = 32;
    // The request line, headers and body must have come in within this after the connection opened or
    // its last answer went out.
    std::chrono::seconds requestTime{10};
    // A connection with nothing to do (between requests, or answering a client that reads nothing).
    unsigned idleSeconds = 30;
    // The request line and headers, in bytes as sent; a larger head is answered 431.
    qsizetype maxHead = qsizetype{16} * 1024;
    // Memory per connection: more than the largest head, which the library keeps in it while the
    // request is read.
    size_t connectionMemory = size_t{32} * 1024;
    qint64 maxBody = qint64{64} * 1024;
    unsigned threads = 2;
    // Proxies in front: from a peer in one of these subnets, the client's address is taken from
    // X-Forwarded-For and the request's id from X-Request-Id.
    QList<QPair<QHostAddress, int>> trustedProxies;
};

struct HttpRequest {
    QByteArray method;
    // The path, decoded, without the query.
    QByteArray path;
    // The request target as it came (path and query, still percent-encoded).
    QByteArray target;
    // The query's parameters in their order, read from rawQuery() and nothing else, decoded as a form's
    // ("+" a space, "%XX" a byte, then UTF-8): what a signature of the raw query covers is exactly what
    // is read.
    QList<QPair<QString, QString>> query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString peer;
    // The client's address: the peer's, or the one a trusted proxy forwarded for.
    QString client;
    // The request's id, answered in X-Request-Id: a trusted proxy's, or one made for it.
    QByteArray id;

    // A header's value (names in any case); empty when it has none.
    QByteArray header(QByteArrayView name) const;
    // The query string of the target ("url=..."), as it came: everything after its first "?". (A target
    // with a fragment, "#", is refused before it is handled.)
    QByteArray rawQuery() const;
};

struct HttpAnswer {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Instead of the body: a file's open descriptor, sent as it is (the server closes it).
    int fd = -1;
    qint64 fdSize = 0;
    // (A HEAD request gets the headers alone: the server leaves the body out.)
    // For the access log only: the kind of the error answered (empty: none).
    QByteArray errorKind;
};

// What the access log says of one request, once it has ended.
struct HttpRecord {
    // When the request's head came in (UTC).
    QDateTime time;
    QString client;
    QByteArray method;
    // The request target as it came.
    QByteArray target;
    // 499 when the client went before its answer was sent.
    int status = 0;
    QByteArray cacheStatus;
    qint64 bytes = 0;
    qint64 milliseconds = 0;
    QByteArray errorKind;
    QByteArray id;
};

// Takes the answer of one request, once, from any thread: at once, or later (a capture that has to
// be made first); until then the connection is set aside and costs the server no thread.
class HttpResponder {
public:
    enum class Abandoned {
        ClientGone,  // the client closed its connection: nothing more can reach it
        TimeUp,      // the limit given to watch() passed first: the handler answers now
    };

    virtual ~HttpResponder() = default;
    virtual void answer(HttpAnswer answer) = 0;
    // Until the answer: told once, on a thread of the server's, when the client goes away (which a
    // connection set aside cannot tell otherwise) or when limit has passed, whichever comes first.
    virtual void watch(std::chrono::milliseconds limit, std::function<void(Abandoned)> told) = 0;
};

// An HTTP/1.1 server on its own threads (libmicrohttpd: epoll, a thread pool, connections suspended
// while their answer is made). The handler is called on those threads with each whole request.
class HttpServer final {
public:
    using Handler = std::function<void(const HttpRequest& request, std::shared_ptr<HttpResponder> responder)>;
    using Log = std::function<void(const HttpRecord& record)>;

    HttpServer(Handler handler, HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on the address and port (0: any free one); false with *error naming them.
    bool start(const QHostAddress& address, quint16 port, QString* error);
    // The port listened on.
    quint16 port() const { return m_port; }
    // Takes no new connection; those open are served to the end.
    void stopListening();
    // Ends the server: connections still waiting for their answer get a 503 first.
    void stop();
    // Requests whose answer is still being made.
    int waiting() const { return m_waiting.load(); }
    // Called for every request that ended (on the server's threads); set before start().
    void setLog(Log log) { m_log = std::move(log); }

    struct Exchange;

private:
    // The library's callbacks, with its own types (defined where its header is included).
    struct Callbacks;
    friend struct Callbacks;
    // Returns the library's MHD_Result as an int.
    int handle(MHD_Connection* connection, const char* url, const char* method, const char* uploadData,
               size_t* uploadDataSize, void** context);

    Handler m_handler;
    Log m_log;
    HttpLimits m_limits;
    MHD_Daemon* m_daemon = nullptr;
    quint16 m_port = 0;
    std::atomic<int> m_waiting{0};
    RequestWatchdog m_watchdog;
    // The answers still owed (connections set aside), for stop().
    std::mutex m_exchangesMutex;
    std::unordered_map<Exchange*, std::weak_ptr<Exchange>> m_exchanges;
};

}  // namespace lumiclip
