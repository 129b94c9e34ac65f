// lumiclip-serve under clients that would hold it: the cost ceiling of a request, captures nobody waits
// for any more, clients that wait on a connection set aside, one client against the others, and the
// access log an operator reads.
#include "serve_fixture.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <vector>

using namespace lumiclip;
using namespace lumiclip::test;

namespace {

// An answer read off a raw connection: its status line's code, its headers (lower-case names) and body.
struct RawAnswer {
    int status = 0;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};

// A connection from a loopback address of its own (127.0.0.N): a client the server tells apart.
std::unique_ptr<QTcpSocket> connectFrom(const QString& from, quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(from), 0);
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

QByteArray getRequest(const QByteArray& target, const QByteArray& moreHeaders = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + moreHeaders + "\r\n";
}

// Sends the request and reads its answer (within withinMs); status 0 when none came whole.
RawAnswer exchange(QTcpSocket* socket, const QByteArray& request, int withinMs = 10000) {
    RawAnswer answer;
    if (!socket->waitForConnected(5000)) {
        return answer;
    }
    socket->write(request);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < withinMs) {
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QList<QByteArray> lines = got.left(end).split('\n');
            qint64 length = 0;
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                answer.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
            length = answer.headers.value("content-length").toLongLong();
            if (got.size() >= end + 4 + length) {
                answer.status = lines.first().split(' ').value(1).toInt();
                answer.body = got.mid(end + 4, length);
                return answer;
            }
        }
        if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
            break;
        }
        socket->waitForReadyRead(200);
        got += socket->readAll();
    }
    return answer;
}

// Keeps the test's thread turning (the sockets' and replies' events) for ms.
void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

class ServeLimits : public Serve {
protected:
    // A figure of /metrics, or -1.
    double metric(const char* name) {
        const Answer metrics = client.get(serve.url(QStringLiteral("/metrics")));
        const QRegularExpression line(QStringLiteral("\\n%1 ([0-9.e+]+)\\n").arg(QLatin1String(name)));
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(metrics.body));
        return match.hasMatch() ? match.captured(1).toDouble() : -1;
    }
    // The access log's lines, each parsed.
    QList<QJsonObject> logLines(const QString& file, QByteArray* raw = nullptr) {
        const QByteArray text = readFile(file);
        if (raw) {
            *raw = text;
        }
        QList<QJsonObject> lines;
        for (const QByteArray& line : text.split('\n')) {
            if (!line.isEmpty()) {
                lines.append(QJsonDocument::fromJson(line).object());
            }
        }
        return lines;
    }
    // A capture of this address: what a client sends on a connection of its own.
    QByteArray captureTarget(const QString& address, const QByteArray& more = {}) const {
        return "/capture?url=" + QUrl::toPercentEncoding(address) + more;
    }
};

}  // namespace

TEST_F(ServeLimits, TheCostCeilingRefusesCostlyRequestsCutsTallPagesAndKeepsNoHugeImage) {
    pages->routeHtml(QStringLiteral("/tall"),
                     "<html><body style='margin:0;background:rgb(0,160,0)'><div style='height:3000px'></div>"
                     "</body></html>");
    // Noise, which no image format makes small: a PNG of it is over a tenth of a 1 MB cache, and within
    // the whole of it.
    pages->routeHtml(
        QStringLiteral("/noise"),
        "<html><body style='margin:0'><canvas id=c width=810 height=600></canvas><script>"
        "var c = document.getElementById('c').getContext('2d'), d = c.createImageData(810, 600);"
        "for (var i = 0; i < d.data.length; ++i) d.data[i] = (i % 4 == 3) ? 255 : Math.random() * 256;"
        "c.putImageData(d, 0, 0);</script></body></html>");
    ASSERT_TRUE(serve.start(allowPages() + QStringList{QStringLiteral("--max-timeout"), QStringLiteral("20"),
                                                       QStringLiteral("--max-render-pixels"),
                                                       QString::number(810 * 1000),
                                                       QStringLiteral("--cache-size"), QStringLiteral("1")}))
        << serve.err().toStdString();
    const QString green = pages->url(QStringLiteral("/green"));
    const struct {
        QList<QPair<QString, QString>> params;
        const char* says;
    } refused[] = {
        {{{QStringLiteral("timeout"), QStringLiteral("3600")},
          {QStringLiteral("delay"), QStringLiteral("3599000")}},
         "timeout 3600 s is over the limit of 20 s"},
        {{{QStringLiteral("timeout"), QStringLiteral("21")}}, "over the limit of 20 s"},
        {{{QStringLiteral("timeout"), QStringLiteral("10")},
          {QStringLiteral("delay"), QStringLiteral("10000")}},
         "not shorter than the time limit"},
        // Without a timeout of its own the settings' 30 s is lowered to the ceiling's 20.
        {{{QStringLiteral("delay"), QStringLiteral("25000")}},
         "not shorter than the time limit (timeout 20 s)"},
        {{{QStringLiteral("view"), QStringLiteral("1000x900")}}, "over the limit of 810000"},
        {{{QStringLiteral("view"), QStringLiteral("810x600")},
          {QStringLiteral("scale_factor"), QStringLiteral("2")}},
         "over the limit of 810000"},
        {{{QStringLiteral("size"), QStringLiteral("2100x2100")}}, "image size 2100x2100 is 4410000 pixels"},
    };
    for (const auto& c : refused) {
        const Answer answer = client.get(serve.capture(green, c.params));
        EXPECT_EQ(answer.status, 400) << c.says << " " << answer.body.toStdString();
        EXPECT_EQ(kind(answer), QStringLiteral("bad_request"));
        EXPECT_TRUE(error(answer).contains(QString::fromLatin1(c.says))) << answer.body.toStdString();
    }
    EXPECT_EQ(pages->totalHits(), 0);

    // A full page taller than the budget is cut at its height: 810 x 1000.
    const Answer tall = client.get(serve.capture(pages->url(QStringLiteral("/tall")),
                                                 {{QStringLiteral("full_page"), QStringLiteral("1")},
                                                  {QStringLiteral("size"), QStringLiteral("810x0")},
                                                  {QStringLiteral("format"), QStringLiteral("png")}}));
    ASSERT_EQ(tall.status, 200) << tall.body.toStdString();
    const QImage cut = QImage::fromData(tall.body);
    EXPECT_EQ(cut.size(), QSize(810, 1000));
    EXPECT_EQ(cut.pixelColor(400, 990), kGreen);
    EXPECT_EQ(tall.header("cache-status"), "lumiclip; fwd=miss; stored");
    // So is an element's box, once the page shows how tall it is.
    const Answer element = client.get(serve.capture(pages->url(QStringLiteral("/tall")),
                                                    {{QStringLiteral("selector"), QStringLiteral("div")},
                                                     {QStringLiteral("size"), QStringLiteral("810x0")},
                                                     {QStringLiteral("format"), QStringLiteral("png")}}));
    ASSERT_EQ(element.status, 200) << element.body.toStdString();
    EXPECT_EQ(QImage::fromData(element.body).size(), QSize(810, 1000));

    // An image over a tenth of the cache is answered, and not kept.
    const QString noise = serve.capture(pages->url(QStringLiteral("/noise")),
                                        {{QStringLiteral("size"), QStringLiteral("300x300")},
                                         {QStringLiteral("format"), QStringLiteral("png")}});
    const Answer large = client.get(noise);
    ASSERT_EQ(large.status, 200) << large.body.toStdString();
    EXPECT_GT(large.body.size(), 1024 * 1024 / 10);
    EXPECT_LT(large.body.size(), 1024 * 1024);
    EXPECT_EQ(large.header("cache-status"), "lumiclip; fwd=miss");
    EXPECT_EQ(client.get(noise).header("cache-status"), "lumiclip; fwd=miss");
    EXPECT_EQ(pages->hits(QStringLiteral("/noise")), 2);
    // What was kept before stays.
    EXPECT_EQ(client
                  .get(serve.capture(pages->url(QStringLiteral("/tall")),
                                     {{QStringLiteral("full_page"), QStringLiteral("1")},
                                      {QStringLiteral("size"), QStringLiteral("810x0")},
                                      {QStringLiteral("format"), QStringLiteral("png")}}))
                  .header("cache-status"),
              "lumiclip; hit");
}

TEST_F(ServeLimits, ACaptureNobodyWaitsForIsCancelledAndAWaitEndsWithItsLimit) {
    const QString log = dir.filePath(QStringLiteral("access.log"));
    ASSERT_TRUE(serve.start(allowPages() + QStringList{QStringLiteral("-j"), QStringLiteral("1"),
                                                       QStringLiteral("--queue"), QStringLiteral("1"),
                                                       QStringLiteral("--access-log"), log}))
        << serve.err().toStdString();
    const int stalls = pages->hits(QStringLiteral("/stall"));
    // A client asks for a page that never loads, and goes at once.
    {
        std::unique_ptr<QTcpSocket> gone = connectFrom(QStringLiteral("127.0.0.1"), serve.port());
        ASSERT_TRUE(gone->waitForConnected(5000));
        gone->write(getRequest(captureTarget(pages->url(QStringLiteral("/stall?gone")), "&timeout=20")));
        gone->waitForBytesWritten(2000);
        ASSERT_TRUE(waitUntil([&] { return pages->hits(QStringLiteral("/stall")) == stalls + 1; }, 20000));
        gone->abort();
    }
    // Its browser slot is free within a moment, not when the page's 20 s are up.
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(waitUntil([&] { return metric("lumiclip_serve_captures_in_flight") == 0; }, 5000))
        << metric("lumiclip_serve_captures_in_flight");
    const Answer next = client.get(serve.capture(pages->url(QStringLiteral("/green"))));
    EXPECT_EQ(next.status, 200) << next.body.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);

    // A request queued behind a slow capture waits no longer than its own limit allows.
    QNetworkReply* slow =
        client.send("GET", serve.capture(pages->url(QStringLiteral("/stall?slow")),
                                         {{QStringLiteral("timeout"), QStringLiteral("20")}}));
    ASSERT_TRUE(waitUntil([&] { return pages->hits(QStringLiteral("/stall")) == stalls + 2; }, 20000));
    clock.restart();
    const Answer queued = client.get(serve.capture(pages->url(QStringLiteral("/stall?queued")),
                                                   {{QStringLiteral("timeout"), QStringLiteral("1")}}));
    EXPECT_EQ(queued.status, 504) << queued.body.toStdString();
    EXPECT_EQ(kind(queued), QStringLiteral("timeout"));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(pages->hits(QStringLiteral("/stall")), stalls + 2);  // never started: cancelled in the queue
    slow->abort();
    client.wait(slow);
    EXPECT_TRUE(waitUntil([&] { return metric("lumiclip_serve_captures_in_flight") == 0; }, 5000));

    // The log tells of the client that went.
    ASSERT_EQ(serve.stop(), 0);
    bool gone = false;
    for (const QJsonObject& line : logLines(log)) {
        if (line.value(QStringLiteral("path")).toString().contains(QStringLiteral("gone"))) {
            gone = line.value(QStringLiteral("status")).toInt() == 499 &&
                   line.value(QStringLiteral("error_kind")).toString() == QStringLiteral("client_gone");
        }
    }
    EXPECT_TRUE(gone) << readFile(log).toStdString();
}

TEST_F(ServeLimits, OneClientCannotFillTheQueueForAllNorForgeWhoItIs) {
    ASSERT_TRUE(serve.start(allowPages() + QStringList{QStringLiteral("--per-client"), QStringLiteral("2"),
                                                       QStringLiteral("--trusted-proxy"),
                                                       QStringLiteral("127.0.0.0/30"), QStringLiteral("-j"),
                                                       QStringLiteral("1"), QStringLiteral("--queue"),
                                                       QStringLiteral("10")}))
        << serve.err().toStdString();
    const auto stall = [&](const char* which, const QByteArray& forwardedFor) {
        return client.send("GET",
                           serve.capture(pages->url(QStringLiteral("/stall?") + QLatin1String(which)),
                                         {{QStringLiteral("timeout"), QStringLiteral("20")}}),
                           {{"X-Forwarded-For", forwardedFor}});
    };
    // Two captures of one client behind the proxy wait; its third is turned away at once.
    const int stalls = pages->hits(QStringLiteral("/stall"));
    QList<QNetworkReply*> waiting{stall("a", "203.0.113.7"), stall("b", "203.0.113.7")};
    ASSERT_TRUE(waitUntil([&] { return pages->hits(QStringLiteral("/stall")) > stalls; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return metric("lumiclip_serve_captures_in_flight") == 2; }, 10000));
    QElapsedTimer clock;
    clock.start();
    const Answer third = client.wait(stall("c", "203.0.113.7")).first();
    EXPECT_EQ(third.status, 429) << third.body.toStdString();
    EXPECT_EQ(third.header("retry-after"), "5");
    EXPECT_EQ(kind(third), QStringLiteral("client_limit"));
    EXPECT_LT(clock.elapsed(), 3000);
    // What the client wrote itself stands left of what the proxy added, and is not taken.
    const Answer forged = client.wait(stall("d", "198.51.100.1, 203.0.113.7")).first();
    EXPECT_EQ(forged.status, 429) << forged.body.toStdString();
    // Another client waits as the first one's do.
    QNetworkReply* other = stall("e", "203.0.113.8");
    waiting.append(other);
    spin(1500);
    EXPECT_FALSE(other->isFinished()) << other->readAll().toStdString();
    // Without the proxy in front, the forwarded address is no one's: the peer is the client.
    std::unique_ptr<QTcpSocket> direct = connectFrom(QStringLiteral("127.0.0.5"), serve.port());
    const RawAnswer notTrusted =
        exchange(direct.get(),
                 getRequest(captureTarget(pages->url(QStringLiteral("/stall?f")), "&timeout=20"),
                            "X-Forwarded-For: 203.0.113.7\r\n"),
                 1500);
    EXPECT_EQ(notTrusted.status, 0) << notTrusted.body.toStdString();  // waiting, not turned away
    direct->abort();
    for (QNetworkReply* reply : waiting) {
        reply->abort();
    }
    client.wait(waiting);
    EXPECT_TRUE(waitUntil([&] { return metric("lumiclip_serve_captures_in_flight") == 0; }, 5000));
}

TEST_F(ServeLimits, ConnectionsJoinedToOneSlowCaptureLockOutNoOne) {
    ASSERT_TRUE(serve.start(allowPages())) << serve.err().toStdString();
    const QString green = serve.capture(pages->url(QStringLiteral("/green")));
    ASSERT_EQ(client.get(green).status, 200);
    // 17 addresses, 31 connections each: more than the server's 512 connections, all for one capture
    // of a page that never loads.
    const QByteArray request = getRequest(captureTarget(pages->url(QStringLiteral("/stall")), "&timeout=30"));
    const int stalls = pages->hits(QStringLiteral("/stall"));
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int address = 2; address <= 18; ++address) {
        for (int i = 0; i < 31; ++i) {
            flood.push_back(connectFrom(QStringLiteral("127.0.0.%1").arg(address), serve.port()));
            QTcpSocket* socket = flood.back().get();
            QObject::connect(socket, &QTcpSocket::connected, socket,
                             [socket, request] { socket->write(request); });
        }
    }
    // Those turned away are told so at once, and their connections closed.
    const auto turnedAway = [&flood] {
        int count = 0;
        for (const std::unique_ptr<QTcpSocket>& socket : flood) {
            count += socket->peek(64).startsWith("HTTP/1.1 429") ? 1 : 0;
        }
        return count;
    };
    EXPECT_TRUE(waitUntil([&] { return turnedAway() >= 527 - 17 * 4; }, 20000)) << turnedAway();
    EXPECT_TRUE(waitUntil([&] { return pages->hits(QStringLiteral("/stall")) > stalls; }, 20000));
    EXPECT_EQ(pages->hits(QStringLiteral("/stall")), stalls + 1);
    // Probes and cache hits are still answered, at once.
    QElapsedTimer clock;
    clock.start();
    const Answer health = client.get(serve.url(QStringLiteral("/healthz")));
    EXPECT_EQ(health.status, 200) << health.body.toStdString();
    const Answer hit = client.get(green);
    EXPECT_EQ(hit.status, 200);
    EXPECT_EQ(hit.header("cache-status"), "lumiclip; hit");
    EXPECT_LT(clock.elapsed(), 3000);
    const int closed = static_cast<int>(std::count_if(flood.cbegin(), flood.cend(), [](const auto& socket) {
        return socket->state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_GE(closed, 527 - 17 * 4);
    // When they all go, so does the capture.
    for (const std::unique_ptr<QTcpSocket>& socket : flood) {
        socket->abort();
    }
    EXPECT_TRUE(waitUntil([&] { return metric("lumiclip_serve_captures_in_flight") == 0; }, 5000));
}

TEST_F(ServeLimits, TheAccessLogHasALineForEveryRequestAndNothingInItUnescaped) {
    const QString log = dir.filePath(QStringLiteral("access.log"));
    ASSERT_TRUE(serve.start(allowPages() + QStringList{QStringLiteral("--access-log"), log,
                                                       QStringLiteral("--trusted-proxy"),
                                                       QStringLiteral("127.0.0.2")}))
        << serve.err().toStdString();
    const QString asked = serve.capture(pages->url(QStringLiteral("/green")),
                                        {{QStringLiteral("size"), QStringLiteral("90x69")},
                                         {QStringLiteral("sig"), QStringLiteral("5ecret")}});
    // From a client that is no proxy of ours: its id and forwarded address are not taken.
    const Answer miss = client.get(asked, {{"X-Request-Id", "mine"}, {"X-Forwarded-For", "198.51.100.9"}});
    ASSERT_EQ(miss.status, 200) << miss.body.toStdString();
    EXPECT_EQ(miss.header("x-request-id").size(), 32);
    const Answer hit = client.get(asked);
    EXPECT_EQ(hit.header("cache-status"), "lumiclip; hit");
    EXPECT_NE(hit.header("x-request-id"), miss.header("x-request-id"));
    // From the proxy: both are.
    std::unique_ptr<QTcpSocket> proxy = connectFrom(QStringLiteral("127.0.0.2"), serve.port());
    const RawAnswer forwarded = exchange(
        proxy.get(), getRequest("/healthz", "X-Forwarded-For: 198.51.100.9\r\nX-Request-Id: edge-42\r\n"));
    EXPECT_EQ(forwarded.status, 200);
    EXPECT_EQ(forwarded.headers.value("x-request-id"), "edge-42");
    // A proxy's id that could be anything is replaced.
    const RawAnswer badId = exchange(proxy.get(), getRequest("/healthz", "X-Request-Id: a\"b\\c {}\r\n"));
    EXPECT_EQ(badId.headers.value("x-request-id").size(), 32);
    // A target with quotes, a backslash, an escape sequence and bytes beyond ASCII.
    std::unique_ptr<QTcpSocket> hostile = connectFrom(QStringLiteral("127.0.0.1"), serve.port());
    const RawAnswer strange =
        exchange(hostile.get(), getRequest("/x\"\\\x1b[31m\x7f\xc3\xa9\",\"status\":1?a=\x01"));
    EXPECT_EQ(strange.status, 404);
    EXPECT_EQ(client.get(serve.url(QStringLiteral("/nothing"))).status, 404);
    ASSERT_EQ(serve.stop(), 0);

    QByteArray raw;
    const QList<QJsonObject> lines = logLines(log, &raw);
    ASSERT_EQ(lines.size(), 6) << raw.toStdString();
    for (const char c : std::as_const(raw)) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
    }
    for (const QJsonObject& line : lines) {
        for (const char* field : {"time", "client", "method", "path", "status", "cache_status", "bytes", "ms",
                                  "error_kind", "request_id"}) {
            EXPECT_TRUE(line.contains(QLatin1String(field))) << field;
        }
        EXPECT_TRUE(QDateTime::fromString(line.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
                        .isValid());
    }
    const QJsonObject& first = lines[0];
    EXPECT_EQ(first.value(QStringLiteral("client")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(first.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    EXPECT_TRUE(first.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/capture?url=")));
    EXPECT_TRUE(first.value(QStringLiteral("path")).toString().endsWith(QStringLiteral("&size=90x69")));
    EXPECT_FALSE(raw.contains("5ecret"));
    EXPECT_EQ(first.value(QStringLiteral("status")).toInt(), 200);
    EXPECT_EQ(first.value(QStringLiteral("cache_status")).toString(),
              QStringLiteral("lumiclip; fwd=miss; stored"));
    EXPECT_EQ(first.value(QStringLiteral("bytes")).toInt(), miss.body.size());
    EXPECT_TRUE(first.value(QStringLiteral("error_kind")).isNull());
    EXPECT_EQ(first.value(QStringLiteral("request_id")).toString().toLatin1(), miss.header("x-request-id"));
    EXPECT_EQ(lines[1].value(QStringLiteral("cache_status")).toString(), QStringLiteral("lumiclip; hit"));
    EXPECT_EQ(lines[1].value(QStringLiteral("bytes")).toInt(), hit.body.size());
    EXPECT_EQ(lines[2].value(QStringLiteral("client")).toString(), QStringLiteral("198.51.100.9"));
    EXPECT_EQ(lines[2].value(QStringLiteral("request_id")).toString(), QStringLiteral("edge-42"));
    EXPECT_EQ(lines[3].value(QStringLiteral("client")).toString(), QStringLiteral("127.0.0.2"));
    // Each line is written when its request ends: the raw connection's may come after the next one's.
    const auto odd = std::find_if(lines.cbegin(), lines.cend(), [](const QJsonObject& line) {
        return line.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/x"));
    });
    ASSERT_NE(odd, lines.cend()) << raw.toStdString();
    EXPECT_EQ(odd->value(QStringLiteral("path")).toString(),
              QStringLiteral("/x\"\\%1b[31m%7f%c3%a9\",\"status\":1?a=%01"));
    EXPECT_EQ(odd->value(QStringLiteral("status")).toInt(), 404);
    EXPECT_EQ(odd->value(QStringLiteral("error_kind")).toString(), QStringLiteral("not_found"));
}
