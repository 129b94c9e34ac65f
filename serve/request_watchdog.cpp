#include "serve/request_watchdog.h"

#include <poll.h>
#include <sys/socket.h>

#include <vector>

namespace lumiclip {

RequestWatchdog::RequestWatchdog(std::chrono::seconds limit, std::chrono::seconds idle)
    : m_limit(limit), m_idle(idle) {}

RequestWatchdog::~RequestWatchdog() {
    stop();
}

void RequestWatchdog::start() {
    m_thread = std::thread([this] { watch(); });
}

void RequestWatchdog::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void RequestWatchdog::opened(const void* connection, int fd) {
    std::lock_guard lock(m_mutex);
    Watched watched;
    watched.fd = fd;
    watched.since = Clock::now();
    m_watched[connection] = std::move(watched);
}

void RequestWatchdog::closed(const void* connection) {
    std::lock_guard lock(m_mutex);
    m_watched.erase(connection);
}

void RequestWatchdog::requestIn(const void* connection) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_watched.find(connection); found != m_watched.end()) {
        found->second.requestIn = true;
    }
}

void RequestWatchdog::answered(const void* connection) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_watched.find(connection); found != m_watched.end()) {
        found->second.since = Clock::now() + m_idle;
        found->second.requestIn = false;
        found->second.told = nullptr;
    }
}

void RequestWatchdog::awaiting(const void* connection, std::chrono::milliseconds limit,
                               std::function<void(bool gone)> told) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_watched.find(connection); found != m_watched.end()) {
        found->second.told = std::move(told);
        found->second.deadline = Clock::now() + limit;
    }
}

void RequestWatchdog::watch() {
    std::unique_lock lock(m_mutex);
    std::vector<pollfd> polled;
    std::vector<Watched*> awaited;
    std::vector<std::pair<std::function<void(bool)>, bool>> tell;
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stop; })) {
        const Clock::time_point now = Clock::now();
        polled.clear();
        awaited.clear();
        for (auto& [connection, watched] : m_watched) {
            if (!watched.requestIn && watched.fd >= 0 && now - watched.since > m_limit) {
                ::shutdown(watched.fd, SHUT_RDWR);
                watched.fd = -1;
            }
            if (watched.told) {
                if (now >= watched.deadline) {
                    tell.emplace_back(std::move(watched.told), false);
                    watched.told = nullptr;
                } else if (watched.fd >= 0) {
                    // Only the end of the client's side: bytes of a next request it sent are no sign.
                    polled.push_back(pollfd{watched.fd, POLLRDHUP, 0});
                    awaited.push_back(&watched);
                }
            }
        }
        if (!polled.empty() && ::poll(polled.data(), polled.size(), 0) > 0) {
            for (size_t i = 0; i < polled.size(); ++i) {
                if ((polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    tell.emplace_back(std::move(awaited[i]->told), true);
                    awaited[i]->told = nullptr;
                }
            }
        }
        if (!tell.empty()) {
            // Told without the lock: what they do may reach the server, which reports to the watchdog.
            lock.unlock();
            for (auto& [told, gone] : tell) {
                told(gone);
            }
            tell.clear();
            lock.lock();
        }
    }
}

}  // namespace lumiclip
