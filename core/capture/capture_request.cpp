#include "core/capture/capture_request.h"

#include "core/image/image_format.h"

#include <algorithm>
#include <array>

namespace lumiclip {

namespace {

struct NamedCondition {
    WaitCondition condition;
    const char* name;
    // The browser's lifecycle event that meets it.
    const char* lifecycleEvent;
};

// The one list of the conditions' names: the parser, the help and the result lines take them from here.
constexpr std::array<NamedCondition, 3> kConditionNames{{
    {WaitCondition::Load, "load", "load"},
    {WaitCondition::DomContentLoaded, "domcontentloaded", "DOMContentLoaded"},
    {WaitCondition::NetworkIdle, "networkidle", "networkIdle"},
}};

// The device pixels of a rendering of the view, and of a full page's width.
qint64 devicePixels(int cssPixels, double scaleFactor) {
    return qRound64(cssPixels * scaleFactor);
}

QString overLimit(const QString& what, qint64 pixels, qint64 limit) {
    return QStringLiteral("%1 is %2 pixels, over the limit of %3")
        .arg(what, QString::number(pixels), QString::number(limit));
}

// The profile's cost ceiling, for what can be known before the page loads.
QString checkCeiling(const CaptureRequest& request, const CaptureProfile& profile) {
    const PageSetUp& page = request.page;
    const ShotOptions& shot = request.shot;
    if (profile.maxPageMs > 0 && request.limits.pageMs > profile.maxPageMs) {
        return QStringLiteral("timeout %1 s is over the limit of %2 s")
            .arg(QString::number(request.limits.pageMs / 1000.0), QString::number(profile.maxPageMs / 1000));
    }
    const qint64 width = devicePixels(page.viewWidth, page.scaleFactor);
    const qint64 viewHeight = devicePixels(page.viewHeight, page.scaleFactor);
    if (profile.maxRenderPixels > 0) {
        // The view is rendered whatever is captured of it.
        if (width * viewHeight > profile.maxRenderPixels) {
            return overLimit(QStringLiteral("a rendering of the view %1x%2 at scale factor %3")
                                 .arg(QString::number(page.viewWidth), QString::number(page.viewHeight),
                                      QString::number(page.scaleFactor)),
                             width * viewHeight, profile.maxRenderPixels);
        }
        if (shot.kind == CaptureKind::FullPage && width * shot.maxHeight > profile.maxRenderPixels) {
            return overLimit(QStringLiteral("a full page %1 pixels wide and up to %2 high")
                                 .arg(QString::number(width), QString::number(shot.maxHeight)),
                             width * shot.maxHeight, profile.maxRenderPixels);
        }
    }
    if (profile.maxImagePixels > 0) {
        QList<QSize> sizes{QSize(request.image.width, request.image.height)};
        sizes += request.image.moreSizes;
        for (const QSize& size : sizes) {
            // A side in proportion: to the view, known now; to a full page, at its tallest. An element's
            // is held within the limit once its box is known.
            QSize made = size;
            if (shot.kind == CaptureKind::View) {
                made = ImageSizeFor(size.width(), size.height(), QSize(int(width), int(viewHeight)));
            } else if (shot.kind == CaptureKind::FullPage && size.height() == 0) {
                made = ImageSizeFor(size.width(), 0, QSize(int(width), shot.maxHeight));
            }
            const qint64 pixels = qint64{made.width()} * made.height();
            if (pixels > profile.maxImagePixels) {
                return overLimit(QStringLiteral("image size %1x%2")
                                     .arg(QString::number(made.width()), QString::number(made.height())),
                                 pixels, profile.maxImagePixels);
            }
        }
    }
    return {};
}

}  // namespace

void FitCaptureRequest(CaptureRequest* request, const CaptureProfile& profile) {
    ShotOptions& shot = request->shot;
    const qint64 width = devicePixels(request->page.viewWidth, request->page.scaleFactor);
    if (profile.maxRenderPixels > 0) {
        shot.maxPixels = profile.maxRenderPixels;
    }
    if (profile.maxImagePixels > 0) {
        request->image.maxPixels = profile.maxImagePixels;
    }
    if (shot.kind != CaptureKind::FullPage || width <= 0) {
        return;
    }
    qint64 most = shot.maxHeight;
    if (profile.maxRenderPixels > 0) {
        most = std::min(most, profile.maxRenderPixels / width);
    }
    // An image height in proportion is the page's height times imageWidth / width: the page is cut where
    // the image would go over the limit.
    QList<QSize> sizes{QSize(request->image.width, request->image.height)};
    sizes += request->image.moreSizes;
    for (const QSize& size : sizes) {
        if (profile.maxImagePixels > 0 && size.height() == 0 && size.width() > 0) {
            const qint64 tallest = profile.maxImagePixels / size.width();
            most = std::min(most, tallest * width / size.width());
        }
    }
    shot.maxHeight = static_cast<int>(std::max<qint64>(1, most));
}

QString WaitConditionName(WaitCondition condition) {
    for (const NamedCondition& named : kConditionNames) {
        if (named.condition == condition) {
            return QLatin1String(named.name);
        }
    }
    return {};
}

QString WaitConditionLifecycleEvent(WaitCondition condition) {
    for (const NamedCondition& named : kConditionNames) {
        if (named.condition == condition) {
            return QLatin1String(named.lifecycleEvent);
        }
    }
    return {};
}

bool WaitConditionNamed(const QString& name, WaitCondition* condition) {
    for (const NamedCondition& named : kConditionNames) {
        if (name.compare(QLatin1String(named.name), Qt::CaseInsensitive) == 0) {
            *condition = named.condition;
            return true;
        }
    }
    return false;
}

QString WaitConditionNames() {
    QStringList names;
    for (const NamedCondition& named : kConditionNames) {
        names.append(QLatin1String(named.name));
    }
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString CheckCaptureSizes(int viewWidth, int viewHeight, int imageWidth, int imageHeight,
                          const CaptureProfile& profile) {
    const struct {
        const char* name;
        int value;
    } sizes[] = {{"view width", viewWidth},
                 {"view height", viewHeight},
                 {"image width", imageWidth},
                 {"image height", imageHeight}};
    for (const auto& size : sizes) {
        if (size.value < profile.minSide || size.value > profile.maxSide) {
            return QStringLiteral("%1 %2 is out of range (%3 to %4 pixels)")
                .arg(QLatin1String(size.name), QString::number(size.value), QString::number(profile.minSide),
                     QString::number(profile.maxSide));
        }
    }
    return {};
}

QString CheckCaptureRequest(const CaptureRequest& request, const CaptureProfile& profile) {
    const PageSetUp& page = request.page;
    const ImageOptions& image = request.image;
    const ShotOptions& shot = request.shot;
    const bool zeroWidth = profile.proportional && image.width == 0;
    const bool zeroHeight = profile.proportional && image.height == 0;
    if (zeroWidth && zeroHeight) {
        return QStringLiteral("image size 0x0 has no side to keep the proportions from");
    }
    // A side of 0 is checked as the least side here: the other side of the pair decides.
    QString error =
        CheckCaptureSizes(page.viewWidth, page.viewHeight, zeroWidth ? profile.minSide : image.width,
                          zeroHeight ? profile.minSide : image.height, profile);
    if (!error.isEmpty()) {
        return error;
    }
    for (const QSize& more : image.moreSizes) {
        const bool zero = profile.proportional && (more.width() == 0) != (more.height() == 0);
        QString sizeError = CheckCaptureSizes(
            page.viewWidth, page.viewHeight, zero && more.width() == 0 ? profile.minSide : more.width(),
            zero && more.height() == 0 ? profile.minSide : more.height(), profile);
        if (!sizeError.isEmpty()) {
            return sizeError;
        }
    }
    const ImageFormat* format = FindImageFormat(image.format);
    if (!format || (profile.desktopFormats && !format->desktop)) {
        return QStringLiteral("unknown format \"%1\" (%2)")
            .arg(image.format, ImageFormatNames(profile.desktopFormats).join(QStringLiteral(", ")));
    }
    // Known before any page loads, rather than found by the encoder after each page has loaded.
    QList<QSize> sizes{QSize(image.width, image.height)};
    sizes += image.moreSizes;
    for (const QSize& size : sizes) {
        if (size.width() > format->maxSide || size.height() > format->maxSide) {
            return QStringLiteral(
                       "image size %1x%2 is too large for %3, which holds at most %4 pixels a side")
                .arg(QString::number(size.width()), QString::number(size.height()), image.format,
                     QString::number(format->maxSide));
        }
    }
    if (shot.maxHeight < 1 || shot.maxHeight > kMaxFullPageHeight) {
        return QStringLiteral("maximum height %1 is out of range (1 to %2)")
            .arg(QString::number(shot.maxHeight), QString::number(kMaxFullPageHeight));
    }
    // A page taller than a format holds could only fail after it has loaded: a height kept in
    // proportion may come out as tall as the page.
    if (shot.kind == CaptureKind::FullPage && shot.maxHeight > kMaxCaptureSide &&
        shot.maxHeight > format->maxSide && std::any_of(sizes.cbegin(), sizes.cend(), [format](QSize size) {
            return size.height() == 0 || size.height() > format->maxSide;
        })) {
        return QStringLiteral(
                   "%1 holds at most %2 pixels a side: a full page up to %3 pixels high needs "
                   "another format, or an image height of at most %2")
            .arg(image.format, QString::number(format->maxSide), QString::number(shot.maxHeight));
    }
    if (image.quality < 0 || image.quality > 100) {
        return QStringLiteral("quality %1 is out of range (1 to 100)").arg(image.quality);
    }
    if (!(page.scaleFactor >= 1 && page.scaleFactor <= 4)) {
        return QStringLiteral("scale factor %1 is out of range (1 to 4)").arg(page.scaleFactor);
    }
    // The rendering of the view is view x scale device pixels, and must fit a raster.
    if (page.viewWidth * page.scaleFactor > kMaxCaptureSide ||
        page.viewHeight * page.scaleFactor > kMaxCaptureSide) {
        return QStringLiteral("view %1x%2 at scale factor %3 is over %4 device pixels")
            .arg(QString::number(page.viewWidth), QString::number(page.viewHeight),
                 QString::number(page.scaleFactor), QString::number(kMaxCaptureSide));
    }
    // A delay as long as the limit would be cut short by it and the page reported as captured.
    if (request.wait.delayMs > 0 && request.wait.delayMs >= request.limits.pageMs) {
        return QStringLiteral("delay %1 ms is not shorter than the time limit (timeout %2 s)")
            .arg(QString::number(request.wait.delayMs), QString::number(request.limits.pageMs / 1000));
    }
    return checkCeiling(request, profile);
}

const ImageFormat* DesktopImageFormat(const QString& name) {
    const ImageFormat* format =
        FindImageFormat(name.isEmpty() ? QStringLiteral("JPG") : name, Qt::CaseInsensitive);
    return format && format->desktop ? format : nullptr;
}

QSize ImageSizeFor(int imageWidth, int imageHeight, QSize captured, qint64 maxPixels) {
    if ((imageWidth != 0 && imageHeight != 0) || captured.isEmpty()) {
        return {imageWidth, imageHeight};
    }
    // A height in proportion may be as tall as a full page; a width, as wide as a view.
    const auto proportional = [maxPixels](int given, int capturedOther, int capturedGiven, int most) {
        const qint64 side =
            (qint64{given} * capturedOther * 2 + capturedGiven) / (qint64{capturedGiven} * 2);  // rounded
        const qint64 within = maxPixels > 0 ? std::min<qint64>(most, maxPixels / given) : most;
        return static_cast<int>(std::clamp<qint64>(side, 1, std::max<qint64>(1, within)));
    };
    if (imageHeight == 0) {
        return {imageWidth,
                proportional(imageWidth, captured.height(), captured.width(), kMaxFullPageHeight)};
    }
    return {proportional(imageHeight, captured.width(), captured.height(), kMaxCaptureSide), imageHeight};
}

}  // namespace lumiclip
