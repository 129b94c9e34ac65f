#pragma once

#include "core/engine/capture_service.h"
#include "serve/capture_params.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace lumiclip {

// What the requests waiting for captures may hold of the service.
struct CoalescerLimits {
    // The pages the engine captures at once (pages per browser times browsers).
    int capacity = 2;
    // Captures that may wait for a browser beyond those.
    int queue = 32;
    // Requests of one client waiting for captures, its own and those it shares.
    int perClient = 4;
    // Requests waiting for one capture.
    int perCapture = 64;
    // Requests waiting for captures in all: each holds a connection, and the server must keep some for
    // cache hits and probes.
    int waiting = 256;
};

// Hands captures to the engine so that identical requests share one: a request whose key is being
// captured waits for that capture rather than starting another. Beyond the engine's pages at once, at
// most a queue of captures wait for a browser; a request past that or past the other limits is turned
// away at once. A capture that no request waits for any more is cancelled, which frees its browser.
// Lives on the engine's thread; the figures are safe to read from any.
class CaptureCoalescer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaptureCoalescer)

public:
    // The result, and whether this request shared a capture another request started.
    using Done = std::function<void(const CaptureResult& result, bool collapsed)>;
    enum class Asked { Started, Joined, QueueFull, CaptureFull, ClientFull };
    struct Waiting {
        Asked asked = Asked::QueueFull;
        // The request's place among those waiting, for leave() (0 when it was turned away).
        quint64 id = 0;
    };

    CaptureCoalescer(CaptureService* service, CoalescerLimits limits, QObject* parent = nullptr);

    // client: who asks (a token, or an address), for the limit per client.
    Waiting ask(const CaptureParams& params, const QString& client, Done done);
    // The request waits no more (its client went, or its time is up): it is never told, and its
    // capture is cancelled when no other request waits for it.
    void leave(quint64 id);
    // Called once per capture, before the requests that wait for it are told (the cache stores it).
    void setOnCaptured(
        std::function<void(const CaptureParams& params, const CaptureResult& result)> onCaptured) {
        m_onCaptured = std::move(onCaptured);
    }

    // Captures under way (each once, however many requests wait for it) and those waiting for a browser.
    int inFlight() const { return m_inFlight.load(); }
    int queued() const { return m_queued.load(); }

signals:
    // Every capture asked for has finished.
    void drained();

private:
    struct Waiter {
        quint64 id = 0;
        QString client;
        // It shared a capture another request started.
        bool joined = false;
        Done done;
    };
    struct Capture {
        CaptureParams params;
        std::vector<Waiter> waiting;
    };
    void onFinished(CaptureService::Ticket ticket, const CaptureResult& result);
    void forget(const Waiter& waiter);
    void sample();

    CaptureService* m_service;
    CoalescerLimits m_limits;
    QHash<QByteArray, CaptureService::Ticket> m_byKey;
    QHash<CaptureService::Ticket, Capture> m_captures;
    // Each waiting request's capture, and how many requests each client has waiting.
    QHash<quint64, CaptureService::Ticket> m_waiters;
    QHash<QString, int> m_byClient;
    quint64 m_nextId = 1;
    std::function<void(const CaptureParams&, const CaptureResult&)> m_onCaptured;
    std::atomic<int> m_inFlight{0};
    std::atomic<int> m_queued{0};
};

}  // namespace lumiclip
