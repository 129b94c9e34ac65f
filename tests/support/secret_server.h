#pragma once

#include <QThread>

#include <atomic>
#include <memory>

namespace lumiclip::test {

// What no guarded page may reach: a port of 127.0.0.1 that counts every TCP connection made to it and
// every UDP datagram sent to it (a QUIC Initial, a STUN or TURN request), on its own thread so that it
// counts while the test's thread waits. Whatever asks over TCP is answered with a magenta page, so that
// a capture that reached it shows it.
class SecretServer final {
public:
    SecretServer();
    ~SecretServer();
    SecretServer(const SecretServer&) = delete;
    SecretServer& operator=(const SecretServer&) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_counts->connections.load(); }
    int datagrams() const { return m_counts->datagrams.load(); }

    struct Counts {
        std::atomic<int> connections{0};
        std::atomic<int> datagrams{0};
    };

private:
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
    QThread m_thread;
    QObject* m_anchor;
    quint16 m_port = 0;
};

}  // namespace lumiclip::test
