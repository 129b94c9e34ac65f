#include "serve/serve_app.h"

#include "core/capture/address_policy.h"
#include "core/engine/capture_service.h"
#include "core/image/image_format.h"
#include "serve/capture_coalescer.h"

#include <QCryptographicHash>

#include <unistd.h>

#include <algorithm>

// The capture requests of the service: parameters checked, a cache hit answered from its file, a miss
// handed to the engine and answered with what it made.
namespace lumiclip {

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// What a client may wait beyond its capture's limits: the image step and the answer's way out.
constexpr int kAnswerMarginMs = 2000;

// The status a failed capture is answered with: the page's own faults are the gateway's (502), a time
// limit is 504, no browser is 503.
int StatusOfKind(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InvalidAddress:
            return 400;
        case ErrorKind::ForbiddenAddress:
            return 403;
        case ErrorKind::Timeout:
            return 504;
        case ErrorKind::BrowserUnavailable:
        case ErrorKind::Interrupted:
            return 503;
        case ErrorKind::Image:
        case ErrorKind::Write:
            return 500;
        case ErrorKind::None:
        case ErrorKind::Network:
        case ErrorKind::HttpStatus:
        case ErrorKind::Selector:
        case ErrorKind::Script:
        case ErrorKind::BrowserLost:
        case ErrorKind::BrowserError:
            break;
    }
    return 502;
}

// Whether If-None-Match names the ETag (or is "*").
bool Matches(const QByteArray& ifNoneMatch, const QByteArray& etag) {
    if (ifNoneMatch.isEmpty()) {
        return false;
    }
    for (QByteArray tag : ifNoneMatch.split(',')) {
        tag = tag.trimmed();
        if (tag.startsWith("W/")) {
            tag = tag.mid(2);
        }
        if (tag == "*" || tag == etag) {
            return true;
        }
    }
    return false;
}

// What answers a capture carry, hit or miss: the format, its validator, and how long any cache (a CDN's
// included) may keep it. A page seen with the client's credentials (cookies, HTTP authentication,
// headers) is the client's own: a shared cache must not keep it for others.
Headers ImageHeaders(const CaptureRequest& request, const QByteArray& etag, qint64 ttl,
                     const QByteArray& status) {
    const PageSetUp& page = request.page;
    const bool personal = !page.cookies.isEmpty() || !page.auth.isEmpty() || !page.headers.isEmpty();
    return {{"Content-Type", RequestedFormat(request).mimeType},
            {"ETag", etag},
            {"Cache-Control", (personal ? "private, max-age=" : "public, max-age=") + QByteArray::number(ttl)},
            {"Cache-Status", status}};
}

}  // namespace

void ServeApp::handleCapture(const HttpRequest& request, const Responder& responder) {
    Params params = request.query;
    if (request.method == "POST") {
        params.clear();
        QString jsonError;
        if (!ParamsFromJson(request.body, &params, &jsonError)) {
            answerError(responder, 400, QStringLiteral("bad_request"), jsonError);
            return;
        }
    }
    ParamsError paramsError;
    const std::optional<CaptureParams> parsed = ParseCaptureParams(params, m_defaults, &paramsError);
    if (!parsed) {
        answerError(responder, paramsError.status, paramsError.kind, paramsError.message);
        return;
    }
    // What can be refused without a lookup is refused before the engine sees it.
    if (const std::optional<QString> refusal = CheckLiteral(QUrl(parsed->request.url), m_options.addresses)) {
        answerError(responder, 403, QStringLiteral("forbidden_address"), *refusal);
        return;
    }
    const QByteArray ifNoneMatch = request.header("If-None-Match");
    if (std::optional<ThumbCache::CachedImage> hit = m_cache->lookup(parsed->key)) {
        HttpAnswer image;
        image.headers =
            ImageHeaders(parsed->request, hit->etag, m_options.ttlSeconds, "lumiclip; hit");
        image.headers.append({"Age", QByteArray::number(hit->ageSeconds)});
        if (Matches(ifNoneMatch, hit->etag)) {
            ::close(hit->fd);
            image.status = 304;
        } else {
            image.fd = hit->fd;
            image.fdSize = hit->size;
        }
        answer(responder, std::move(image));
        return;
    }
    if (m_stopping) {
        answerError(responder, 503, QStringLiteral("interrupted"), QStringLiteral("the server is stopping"),
                    {{"Retry-After", "5"}});
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, params = *parsed, client = clientOf(request), ifNoneMatch, responder] {
            startCapture(params, client, ifNoneMatch, responder);
        },
        Qt::QueuedConnection);
}

QString ServeApp::clientOf(const HttpRequest& request) const {
    if (m_access.needsToken()) {
        const QByteArray authorization = request.header("Authorization");
        if (!authorization.isEmpty()) {
            // Checked by now; its hash, so that no token is kept where it could be shown.
            return QStringLiteral("token ") +
                   QString::fromLatin1(
                       QCryptographicHash::hash(authorization, QCryptographicHash::Sha256).toHex().left(16));
        }
    }
    const QHostAddress address(request.client);
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) {
        return QHostAddress(v4).toString();
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        Q_IPV6ADDR bytes = address.toIPv6Address();
        std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8{0});
        return QHostAddress(bytes).toString() + QStringLiteral("/64");
    }
    return request.client;
}

void ServeApp::startCapture(const CaptureParams& params, const QString& client, const QByteArray& ifNoneMatch,
                            const Responder& responder) {
    if (m_stopping) {
        answerError(responder, 503, QStringLiteral("interrupted"), QStringLiteral("the server is stopping"),
                    {{"Retry-After", "5"}});
        return;
    }
    const CaptureCoalescer::Waiting waiting = m_coalescer->ask(
        params, client, [this, params, ifNoneMatch, responder](const CaptureResult& result, bool collapsed) {
            answerCaptured(params, result, collapsed, ifNoneMatch, responder);
        });
    // Turned away at once, and the connection closed: a client that keeps it for the next try holds
    // no connection of the server's meanwhile.
    const Headers busy{{"Retry-After", "5"}, {"Connection", "close"}};
    switch (waiting.asked) {
        case CaptureCoalescer::Asked::QueueFull:
            answerError(responder, 429, QStringLiteral("queue_full"),
                        QStringLiteral("too many captures are waiting; try again shortly"), busy);
            return;
        case CaptureCoalescer::Asked::CaptureFull:
            answerError(responder, 429, QStringLiteral("queue_full"),
                        QStringLiteral("too many requests wait for this capture; try again shortly"), busy);
            return;
        case CaptureCoalescer::Asked::ClientFull:
            answerError(responder, 429, QStringLiteral("client_limit"),
                        QStringLiteral("this client has %1 captures in flight or waiting already")
                            .arg(m_options.perClient),
                        busy);
            return;
        case CaptureCoalescer::Asked::Started:
        case CaptureCoalescer::Asked::Joined:
            break;
    }
    // The capture ends within its limit and grace (a queue before it aside); its client waits no longer
    // than that, and one that goes stops waiting: a capture nobody waits for is cancelled.
    const TimeLimits& limits = params.request.limits;
    const int withinMs = limits.pageMs + limits.stopGraceMs + limits.finalGraceMs + kAnswerMarginMs;
    responder->watch(std::chrono::milliseconds(withinMs), [this, id = waiting.id, responder,
                                                           withinMs](HttpResponder::Abandoned why) {
        if (why == HttpResponder::Abandoned::TimeUp) {
            answerError(
                responder, 504, QStringLiteral("timeout"),
                QStringLiteral("no answer within the capture's time limit (%1 s)").arg(withinMs / 1000.0));
        }
        QMetaObject::invokeMethod(
            this, [this, id] { m_coalescer->leave(id); }, Qt::QueuedConnection);
    });
}

void ServeApp::answerCaptured(const CaptureParams& params, const CaptureResult& result, bool collapsed,
                              const QByteArray& ifNoneMatch, const Responder& responder) {
    if (!result.ok) {
        answerError(responder, StatusOfKind(result.error.kind), ErrorKindName(result.error.kind),
                    result.error.message);
        return;
    }
    const QByteArray etag = ThumbCache::etagFor(result.bytes);
    // Told right after the cache was given the image.
    const bool stored = m_lastStored;
    QByteArray status = "lumiclip; fwd=miss";
    if (collapsed) {
        status += "; collapsed";
    }
    if (stored) {
        status += "; stored";
    }
    HttpAnswer image;
    image.headers = ImageHeaders(params.request, etag, m_options.ttlSeconds, status);
    if (Matches(ifNoneMatch, etag)) {
        image.status = 304;
    } else {
        image.body = result.bytes;
    }
    answer(responder, std::move(image));
}

}  // namespace lumiclip
