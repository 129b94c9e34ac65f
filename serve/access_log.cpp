#include "serve/access_log.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumiclip {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// A JSON string of bytes, every one outside printable ASCII as \u00XX.
void appendString(QByteArray* line, QByteArrayView bytes) {
    line->append('"');
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            line->append('\\').append(c);
        } else if (byte < 0x20 || byte > 0x7e) {
            line->append("\\u00").append(kHex[byte >> 4]).append(kHex[byte & 0xf]);
        } else {
            line->append(c);
        }
    }
    line->append('"');
}

void appendField(QByteArray* line, const char* name, QByteArrayView value, bool nullWhenEmpty = false) {
    line->append(line->size() > 1 ? ",\"" : "\"").append(name).append("\":");
    if (nullWhenEmpty && value.isEmpty()) {
        line->append("null");
    } else {
        appendString(line, value);
    }
}

void appendNumber(QByteArray* line, const char* name, qint64 value) {
    line->append(",\"").append(name).append("\":").append(QByteArray::number(value));
}

// The target without its sig parameter (a signature is a credential of its own), and with bytes outside
// printable ASCII percent-encoded, as they would be on the wire.
QByteArray loggedPath(const QByteArray& target) {
    const qsizetype mark = target.indexOf('?');
    QByteArray path = mark < 0 ? target : target.left(mark);
    if (mark >= 0) {
        QList<QByteArray> kept;
        for (const QByteArray& parameter : target.mid(mark + 1).split('&')) {
            const QByteArray name = parameter.left(parameter.indexOf('='));
            if (QByteArray::fromPercentEncoding(name) != "sig") {
                kept.append(parameter);
            }
        }
        path += '?' + kept.join('&');
    }
    QByteArray encoded;
    encoded.reserve(path.size());
    for (const char c : std::as_const(path)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte > 0x7e) {
            encoded.append('%').append(kHex[byte >> 4]).append(kHex[byte & 0xf]);
        } else {
            encoded.append(c);
        }
    }
    return encoded;
}

}  // namespace

std::unique_ptr<AccessLog> AccessLog::open(const QString& path, QString* error) {
    if (path == QStringLiteral("-")) {
        return std::unique_ptr<AccessLog>(new AccessLog(STDERR_FILENO, false));
    }
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        *error = QStringLiteral("--access-log: cannot open %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return std::unique_ptr<AccessLog>(new AccessLog(fd, true));
}

bool AccessLog::check(const QString& path, QString* error) {
    if (path == QStringLiteral("-")) {
        return true;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    int code = errno;
    if (code == ENOENT) {
        // Made at the start, in a folder that must let us.
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        if (::access(folder.constData(), W_OK | X_OK) == 0) {
            return true;
        }
        code = errno;
    }
    *error = QStringLiteral("--access-log: cannot open %1: %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(code)));
    return false;
}

AccessLog::~AccessLog() {
    if (m_owned) {
        ::close(m_fd);
    }
}

QByteArray AccessLog::line(const HttpRecord& record) {
    QByteArray line;
    line.reserve(256 + record.target.size());
    line.append('{');
    appendField(&line, "time", record.time.toString(Qt::ISODateWithMs).toLatin1());
    appendField(&line, "client", record.client.toLatin1());
    appendField(&line, "method", record.method);
    appendField(&line, "path", loggedPath(record.target));
    appendNumber(&line, "status", record.status);
    appendField(&line, "cache_status", record.cacheStatus, true);
    appendNumber(&line, "bytes", record.bytes);
    appendNumber(&line, "ms", record.milliseconds);
    appendField(&line, "error_kind", record.errorKind, true);
    appendField(&line, "request_id", record.id);
    line.append('}');
    return line;
}

void AccessLog::write(const HttpRecord& record) {
    const QByteArray text = line(record) + '\n';
    std::lock_guard lock(m_mutex);
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n =
            ::write(m_fd, text.constData() + written, static_cast<size_t>(text.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // a full disk loses lines, never requests
        }
        written += n;
    }
}

}  // namespace lumiclip
