// The egress point by itself: SOCKS5 as the browser speaks it, every destination judged where the
// connection is made, and bytes relayed both ways to exactly the address that passed.
#include "serve/egress_proxy.h"

#include "support/secret_server.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

using namespace lumiclip;
using namespace lumiclip::test;

namespace {

class EgressProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddressPolicy policy;
        policy.guarded = true;
        policy.allowed = {{QStringLiteral("127.0.0.1"), pages.port()},
                          {QStringLiteral("pages.test"), pages.port()}};
        proxy = std::make_unique<EgressProxy>(policy);
        // Names resolve as the test says, as a DNS server of the page's author would answer them.
        proxy->setResolver(
            [this](const QString& name, QObject* context, std::function<void(const QHostInfo&)> resolved) {
                QHostInfo info;
                const QList<QHostAddress> addresses = answers.value(name);
                info.setAddresses(addresses);
                if (addresses.isEmpty()) {
                    info.setError(QHostInfo::HostNotFound);
                }
                QTimer::singleShot(0, context, [resolved, info] { resolved(info); });
            });
        QString error;
        ASSERT_TRUE(proxy->start(&error)) << error.toStdString();
    }

    // Greets the proxy and asks it to CONNECT; the reply code, or -1 when none came.
    int connectThrough(QTcpSocket* socket, const QByteArray& request) {
        socket->connectToHost(QHostAddress::LocalHost, proxy->port());
        if (!socket->waitForConnected(5000)) {
            return -1;
        }
        socket->write(QByteArray("\x05\x01\x00", 3));
        QByteArray chosen = readExactly(socket, 2);
        if (chosen != QByteArray("\x05\x00", 2)) {
            return -1;
        }
        socket->write(request);
        const QByteArray reply = readExactly(socket, 10);
        return reply.size() == 10 ? static_cast<quint8>(reply[1]) : -1;
    }
    static QByteArray toName(const QByteArray& host, quint16 port) {
        QByteArray request("\x05\x01\x00\x03", 4);
        request.append(static_cast<char>(host.size()));
        request.append(host);
        request.append(portBytes(port));
        return request;
    }
    static QByteArray portBytes(quint16 port) {
        QByteArray bytes(2, '\0');
        qToBigEndian(port, bytes.data());
        return bytes;
    }
    static QByteArray readExactly(QTcpSocket* socket, qsizetype n) {
        QByteArray got;
        while (got.size() < n && (socket->bytesAvailable() > 0 || socket->waitForReadyRead(5000))) {
            got += socket->read(n - got.size());
        }
        return got;
    }

    TestHttpServer pages;
    SecretServer secret;
    QHash<QString, QList<QHostAddress>> answers;
    std::unique_ptr<EgressProxy> proxy;
};

TEST_F(EgressProxyTest, AnAllowedDestinationIsRelayedBothWaysInFull) {
    HttpResponse large;
    large.contentType = "application/octet-stream";
    large.body = QByteArray(4 * 1024 * 1024, 'x');
    large.body.append("end");
    pages.route(QStringLiteral("/large"), large);
    QTcpSocket socket;
    ASSERT_EQ(connectThrough(&socket, toName("127.0.0.1", pages.port())), 0);
    socket.write("GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (!answer.endsWith("end") && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(5000))) {
        answer += socket.readAll();
    }
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(100).toStdString();
    EXPECT_TRUE(answer.endsWith("end"));
    EXPECT_GT(answer.size(), large.body.size());
    EXPECT_EQ(pages.hits(QStringLiteral("/large")), 1);
    EXPECT_EQ(proxy->counters().connected.load(), 1U);
}

TEST_F(EgressProxyTest, APrivateDestinationIsRefusedHoweverItIsWrittenAndNeverConnected) {
    const quint16 port = secret.port();
    // The forms the browser sends (names as written, IP literals in their canonical text) and the
    // address types it could.
    const QList<QByteArray> requests{
        toName("127.0.0.1", port),
        toName("localhost", port),
        toName("localhost.", port),
        toName("foo.localhost", port),
        toName("::ffff:7f00:1", port),
        toName("::ffff:127.0.0.1", port),
        toName("[::1]", port),
        toName("0.0.0.0", port),
        toName("::", port),
        toName("169.254.169.254", 80),
        toName("10.0.0.1", port),
        // The allowed host on any other port than its own.
        toName("127.0.0.1", static_cast<quint16>(pages.port() + 1)),
        QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + portBytes(port),
        QByteArray("\x05\x01\x00\x04", 4) + QByteArray(15, '\0') + QByteArray(1, '\x01') + portBytes(port),
    };
    for (const QByteArray& request : requests) {
        QTcpSocket socket;
        EXPECT_EQ(connectThrough(&socket, request), 0x02) << request.toHex().toStdString();
    }
    EXPECT_EQ(secret.connections(), 0);
    EXPECT_EQ(proxy->counters().refused.load(), static_cast<quint64>(requests.size()));
    EXPECT_EQ(proxy->counters().connected.load(), 0U);
}

TEST_F(EgressProxyTest, ANameIsJudgedByWhatItResolvesToHereAndExactlyThatIsConnected) {
    const QHostAddress loopback(QHostAddress::LocalHost);
    // Whatever a lookup elsewhere said before, the answer here is the one judged.
    answers.insert(QStringLiteral("rebind.example"), {loopback});
    answers.insert(QStringLiteral("mixed.example"),
                   {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("10.0.0.1"))});
    answers.insert(QStringLiteral("pages.test"), {loopback});
    {
        QTcpSocket socket;
        EXPECT_EQ(connectThrough(&socket, toName("rebind.example", pages.port())), 0x02);
        QTcpSocket mixed;
        EXPECT_EQ(connectThrough(&mixed, toName("mixed.example", secret.port())), 0x02);
        QTcpSocket unknown;
        EXPECT_EQ(connectThrough(&unknown, toName("nowhere.example", secret.port())), 0x04);
    }
    EXPECT_EQ(pages.totalHits(), 0);
    EXPECT_EQ(proxy->counters().refused.load(), 2U);
    // A name allowed by name is connected to what it resolved to.
    QTcpSocket allowed;
    ASSERT_EQ(connectThrough(&allowed, toName("pages.test", pages.port())), 0);
    allowed.write("GET /nothing HTTP/1.1\r\nHost: pages.test\r\n\r\n");
    ASSERT_TRUE(allowed.waitForReadyRead(5000));
    EXPECT_TRUE(allowed.readAll().startsWith("HTTP/1.1 404"));
    EXPECT_EQ(secret.connections(), 0);
}

TEST_F(EgressProxyTest, OnlyConnectWithoutAuthenticationIsSpoken) {
    {
        // BIND and UDP ASSOCIATE are not offered.
        QTcpSocket socket;
        QByteArray bind = toName("127.0.0.1", pages.port());
        bind[1] = 0x02;
        EXPECT_EQ(connectThrough(&socket, bind), 0x07);
        QTcpSocket udp;
        QByteArray associate = toName("127.0.0.1", secret.port());
        associate[1] = 0x03;
        EXPECT_EQ(connectThrough(&udp, associate), 0x07);
    }
    {
        // A client that offers only a password is told no method is acceptable.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, proxy->port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(QByteArray("\x05\x01\x02", 3));
        EXPECT_EQ(readExactly(&socket, 2), QByteArray("\x05\xff", 2));
    }
    {
        // Not SOCKS5 at all: closed without a word.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, proxy->port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(socket.waitForDisconnected(5000) || socket.state() == QAbstractSocket::UnconnectedState);
        EXPECT_TRUE(socket.readAll().isEmpty());
    }
    EXPECT_EQ(secret.connections(), 0);
    EXPECT_EQ(pages.totalHits(), 0);
}

}  // namespace
