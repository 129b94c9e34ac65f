#include "serve/capture_coalescer.h"

#include <algorithm>

namespace lumiclip {

CaptureCoalescer::CaptureCoalescer(CaptureService* service, CoalescerLimits limits, QObject* parent)
    : QObject(parent), m_service(service), m_limits(limits) {
    connect(service, &CaptureService::finished, this, &CaptureCoalescer::onFinished);
}

CaptureCoalescer::Waiting CaptureCoalescer::ask(const CaptureParams& params, const QString& client,
                                                Done done) {
    if (m_byClient.value(client) >= m_limits.perClient) {
        return {Asked::ClientFull, 0};
    }
    if (m_waiters.size() >= m_limits.waiting) {
        return {Asked::QueueFull, 0};
    }
    CaptureService::Ticket ticket = 0;
    Asked asked = Asked::Joined;
    if (const auto found = m_byKey.constFind(params.key); found != m_byKey.cend()) {
        if (m_captures[*found].waiting.size() >= static_cast<size_t>(m_limits.perCapture)) {
            return {Asked::CaptureFull, 0};
        }
        ticket = *found;
    } else {
        // Beyond the pages the browsers take at once, a queue more may wait.
        if (m_captures.size() >= qsizetype{m_limits.capacity} + m_limits.queue) {
            return {Asked::QueueFull, 0};
        }
        ticket = m_service->submit(params.request);
        m_byKey.insert(params.key, ticket);
        m_captures[ticket].params = params;
        asked = Asked::Started;
    }
    const quint64 id = m_nextId++;
    m_captures[ticket].waiting.push_back(Waiter{id, client, asked == Asked::Joined, std::move(done)});
    m_waiters.insert(id, ticket);
    ++m_byClient[client];
    sample();
    return {asked, id};
}

void CaptureCoalescer::leave(quint64 id) {
    const auto found = m_waiters.constFind(id);
    if (found == m_waiters.cend()) {
        return;  // told already
    }
    const CaptureService::Ticket ticket = *found;
    const auto capture = m_captures.find(ticket);
    if (capture == m_captures.end()) {
        return;
    }
    std::vector<Waiter>& waiting = capture->waiting;
    const auto waiter =
        std::find_if(waiting.begin(), waiting.end(), [id](const Waiter& each) { return each.id == id; });
    if (waiter != waiting.end()) {
        forget(*waiter);
        waiting.erase(waiter);
    }
    if (!waiting.empty()) {
        return;
    }
    // Nobody waits for it: forgotten before it is cancelled, so that its end tells no one.
    m_byKey.remove(capture->params.key);
    m_captures.erase(capture);
    m_service->cancel(ticket);
    sample();
    if (m_captures.isEmpty()) {
        emit drained();
    }
}

void CaptureCoalescer::forget(const Waiter& waiter) {
    m_waiters.remove(waiter.id);
    const auto client = m_byClient.find(waiter.client);
    if (client != m_byClient.end() && --*client <= 0) {
        m_byClient.erase(client);
    }
}

void CaptureCoalescer::onFinished(CaptureService::Ticket ticket, const CaptureResult& result) {
    const auto found = m_captures.find(ticket);
    if (found == m_captures.end()) {
        return;
    }
    const Capture capture = std::move(*found);
    m_captures.erase(found);
    m_byKey.remove(capture.params.key);
    for (const Waiter& waiter : capture.waiting) {
        forget(waiter);
    }
    sample();
    if (m_onCaptured) {
        m_onCaptured(capture.params, result);
    }
    for (const Waiter& waiter : capture.waiting) {
        waiter.done(result, waiter.joined);
    }
    if (m_captures.isEmpty()) {
        emit drained();
    }
}

void CaptureCoalescer::sample() {
    m_inFlight = static_cast<int>(m_captures.size());
    m_queued = m_service->queued();
}

}  // namespace lumiclip
