#include "serve/egress_tunnel.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrl>
#include <QtEndian>

#include <utility>

namespace lumiclip {

namespace {

constexpr char kVersion = 0x05;
constexpr char kNoAuthentication = 0x00;
constexpr char kNoAcceptableMethod = static_cast<char>(0xff);
constexpr char kConnect = 0x01;
constexpr char kIpv4 = 0x01;
constexpr char kDomainName = 0x03;
constexpr char kIpv6 = 0x04;

// How much of one side is read before the other has taken it: a slow reader holds up its writer
// rather than growing our buffers.
constexpr qint64 kReadBuffer = qint64{256} * 1024;
constexpr qint64 kHighWater = qint64{512} * 1024;

quint16 PortAt(const QByteArray& bytes, qsizetype at) {
    return static_cast<quint16>((static_cast<quint8>(bytes[at]) << 8) | static_cast<quint8>(bytes[at + 1]));
}

// The answer to the greeting: the method chosen.
QByteArray MethodChosen(char method) {
    QByteArray reply(2, kVersion);
    reply[1] = method;
    return reply;
}

// A reply to CONNECT: the code, and a bound address of 0.0.0.0:0 (the browser has no use for ours).
QByteArray ReplyOf(char code) {
    QByteArray reply(10, '\0');
    reply[0] = kVersion;
    reply[1] = code;
    reply[3] = kIpv4;
    return reply;
}

}  // namespace

EgressTunnel::EgressTunnel(QTcpSocket* client, const AddressPolicy& policy, EgressCounters* counters,
                           Resolver resolver, QObject* parent)
    : QObject(parent),
      m_client(client),
      m_policy(policy),
      m_counters(counters),
      m_resolver(std::move(resolver)) {
    m_client->setParent(this);
    m_client->setReadBufferSize(kReadBuffer);
    connect(m_client, &QTcpSocket::readyRead, this, &EgressTunnel::onClientReadable);
    connect(m_client, &QTcpSocket::bytesWritten, this, [this] {
        if (m_state == State::Relaying && m_upstream) {
            pump(m_upstream, m_client);
        }
    });
    connect(m_client, &QTcpSocket::disconnected, this, [this] {
        if (m_state != State::Relaying || !m_upstream) {
            finish();
            return;
        }
        // What the browser sent last still goes; then the destination is closed once it has it.
        m_state = State::Closing;
        m_upstream->write(m_client->readAll());
        m_upstream->disconnectFromHost();
    });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_state == State::Resolving || m_state == State::Connecting) {
            refuse(kTimedOut);
        } else {
            finish();
        }
    });
    m_deadline.start(kHandshakeMs);
    onClientReadable();
}

EgressTunnel::~EgressTunnel() {
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
    }
}

void EgressTunnel::onClientReadable() {
    switch (m_state) {
        case State::Greeting:
        case State::Request:
            m_buffer += m_client->readAll();
            if (m_state == State::Greeting) {
                readGreeting();
            }
            if (m_state == State::Request) {
                readRequest();
            }
            return;
        case State::Relaying:
            pump(m_client, m_upstream);
            return;
        case State::Resolving:
        case State::Connecting:
        case State::Closing:
            // Nothing may come before the reply; what does stays in the socket until then.
            return;
    }
}

void EgressTunnel::readGreeting() {
    if (m_buffer.size() < 2) {
        return;
    }
    if (m_buffer[0] != kVersion) {
        finish();
        return;
    }
    const qsizetype length = 2 + static_cast<quint8>(m_buffer[1]);
    if (m_buffer.size() < length) {
        return;
    }
    const bool plain = m_buffer.mid(2, length - 2).contains(kNoAuthentication);
    m_buffer.remove(0, length);
    if (!plain) {
        m_client->write(MethodChosen(kNoAcceptableMethod));
        m_state = State::Closing;
        m_client->disconnectFromHost();
        return;
    }
    m_client->write(MethodChosen(kNoAuthentication));
    m_state = State::Request;
}

void EgressTunnel::readRequest() {
    if (m_buffer.size() < 5) {
        return;
    }
    if (m_buffer[0] != kVersion) {
        finish();
        return;
    }
    if (m_buffer[1] != kConnect) {
        refuse(kCommandNotSupported);
        return;
    }
    QString host;
    qsizetype length = 0;
    switch (m_buffer[3]) {
        case kIpv4:
            length = 4 + 4 + 2;
            if (m_buffer.size() >= length) {
                host = QHostAddress(qFromBigEndian<quint32>(m_buffer.constData() + 4)).toString();
            }
            break;
        case kIpv6:
            length = 4 + 16 + 2;
            if (m_buffer.size() >= length) {
                host = QHostAddress(reinterpret_cast<const quint8*>(m_buffer.constData() + 4)).toString();
            }
            break;
        case kDomainName:
            length = 4 + 1 + static_cast<quint8>(m_buffer[4]) + 2;
            if (m_buffer.size() >= length) {
                host = QString::fromLatin1(m_buffer.mid(5, length - 7));
            }
            break;
        default:
            refuse(kAddressTypeNotSupported);
            return;
    }
    if (m_buffer.size() < length) {
        return;
    }
    const quint16 port = PortAt(m_buffer, length - 2);
    m_buffer.remove(0, length);
    checkDestination(host, port);
}

void EgressTunnel::checkDestination(const QString& host, quint16 port) {
    m_port = port;
    QString bare = host;
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) {
        bare = bare.mid(1, bare.size() - 2);
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(bare, QUrl::StrictMode);
    url.setPort(port);
    if (!url.isValid() || url.host().isEmpty() || port == 0) {
        refuse(kHostUnreachable);
        return;
    }
    QString lookup;
    if (CheckLiteral(url, m_policy, &lookup)) {
        m_counters->refused++;
        refuse(kNotAllowed);
        return;
    }
    const UrlHost parsed = ParseUrlHost(url.host(QUrl::FullyEncoded));
    m_deadline.start(kConnectMs);
    if (parsed.kind == UrlHost::Kind::Address) {
        m_addresses = {parsed.address};
        connectNext();
        return;
    }
    // A name: resolved here once, and what it resolved to is what is connected. An allowed name is
    // connected whatever it resolves to; any other is refused if any of its addresses is private.
    const bool judge = !lookup.isEmpty();
    m_state = State::Resolving;
    auto resolved = [this, judge](const QHostInfo& info) { onResolved(info, judge); };
    if (m_resolver) {
        m_resolver(parsed.name, this, resolved);
        return;
    }
    m_lookupId = QHostInfo::lookupHost(parsed.name, this, resolved);
}

void EgressTunnel::onResolved(const QHostInfo& info, bool judge) {
    m_lookupId = -1;
    if (m_state != State::Resolving) {
        return;  // given up on at its deadline
    }
    m_addresses = info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{};
    if (m_addresses.isEmpty()) {
        refuse(kHostUnreachable);
        return;
    }
    if (judge) {
        for (const QHostAddress& address : std::as_const(m_addresses)) {
            if (IsPrivateAddress(address)) {
                m_counters->refused++;
                refuse(kNotAllowed);
                return;
            }
        }
    }
    connectNext();
}

void EgressTunnel::connectNext() {
    if (m_addresses.isEmpty()) {
        refuse(kConnectionRefused);
        return;
    }
    m_state = State::Connecting;
    const QHostAddress address = m_addresses.takeFirst();
    if (m_upstream) {
        m_upstream->deleteLater();
    }
    m_upstream = new QTcpSocket(this);
    m_upstream->setProxy(QNetworkProxy::NoProxy);
    m_upstream->setReadBufferSize(kReadBuffer);
    QTcpSocket* upstream = m_upstream;
    connect(upstream, &QTcpSocket::connected, this, &EgressTunnel::onUpstreamConnected);
    connect(upstream, &QTcpSocket::errorOccurred, this, [this, upstream] {
        if (upstream == m_upstream && m_state == State::Connecting) {
            connectNext();
        }
    });
    connect(upstream, &QTcpSocket::readyRead, this, [this, upstream] {
        if (upstream == m_upstream && (m_state == State::Relaying || m_state == State::Closing)) {
            pump(m_upstream, m_client);
        }
    });
    connect(upstream, &QTcpSocket::bytesWritten, this, [this, upstream] {
        if (upstream == m_upstream && m_state == State::Relaying) {
            pump(m_client, m_upstream);
        }
    });
    connect(upstream, &QTcpSocket::disconnected, this, [this, upstream] {
        if (upstream != m_upstream) {
            return;
        }
        if (m_state != State::Relaying && m_state != State::Closing) {
            return;
        }
        // The destination's last bytes go to the browser before its side closes too.
        m_state = State::Closing;
        m_client->write(m_upstream->readAll());
        m_client->disconnectFromHost();
        if (m_client->state() == QAbstractSocket::UnconnectedState) {
            finish();
        }
    });
    upstream->connectToHost(address, m_port);
}

void EgressTunnel::onUpstreamConnected() {
    m_deadline.stop();
    m_counters->connected++;
    m_state = State::Relaying;
    m_client->write(ReplyOf(kSucceeded));
    if (!m_buffer.isEmpty()) {
        m_upstream->write(std::exchange(m_buffer, QByteArray()));
    }
    pump(m_client, m_upstream);
}

void EgressTunnel::pump(QTcpSocket* from, QTcpSocket* to) {
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kHighWater) {
        const QByteArray chunk = from->read(kHighWater - to->bytesToWrite());
        if (chunk.isEmpty()) {
            break;
        }
        to->write(chunk);
    }
}

void EgressTunnel::refuse(Reply code) {
    if (code != kNotAllowed) {
        m_counters->failed++;
    }
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_deadline.stop();
    m_state = State::Closing;
    if (m_upstream) {
        m_upstream->abort();
    }
    m_client->write(ReplyOf(code));
    m_client->disconnectFromHost();
    if (m_client->state() == QAbstractSocket::UnconnectedState) {
        finish();
    }
}

void EgressTunnel::finish() {
    m_deadline.stop();
    m_state = State::Closing;
    if (m_upstream) {
        m_upstream->abort();
    }
    m_client->abort();
    deleteLater();
}

}  // namespace lumiclip
