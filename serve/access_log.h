#pragma once

#include "serve/http_server.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

namespace lumiclip {

// The access log: one JSON line per request (its time, client, method, path without sig, status,
// Cache-Status, bytes, milliseconds, error_kind and request id), appended whole, from any thread.
// Every string is escaped to printable ASCII: nothing a client sent can end a line, fake a field or
// reach a terminal as a control sequence.
class AccessLog final {
public:
    // "-" writes to standard error. nullptr with *error naming the file when it cannot be opened for
    // appending (it is made when missing).
    static std::unique_ptr<AccessLog> open(const QString& path, QString* error);
    // Whether open() would succeed, without making the file: false with *error naming it.
    static bool check(const QString& path, QString* error);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    void write(const HttpRecord& record);
    // The record's line, without its newline.
    static QByteArray line(const HttpRecord& record);

private:
    AccessLog(int fd, bool owned) : m_fd(fd), m_owned(owned) {}

    const int m_fd;
    const bool m_owned;
    std::mutex m_mutex;
};

}  // namespace lumiclip
