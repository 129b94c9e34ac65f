#include "cli/address_list.h"
#include "cli/cli_options.h"
#include "cli/gallery_page.h"
#include "cli/wait_end_name.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace lumiclip;

TEST(CliArguments, AcceptsGoodOptionsAndNamesTheBadOne) {
    CliOptions o;
    QString error;
    ASSERT_EQ(ParseCliArguments(
                  {QStringLiteral("--view"), QStringLiteral("1024x768"), QStringLiteral("--size=200x50"),
                   QStringLiteral("-f"), QStringLiteral("png"), QStringLiteral("-j"), QStringLiteral("4"),
                   QStringLiteral("--json"), QStringLiteral("http://a/"), QStringLiteral("http://b/")},
                  &o, &error),
              ParseStatus::Ok);
    EXPECT_EQ(o.capture.page.viewWidth, 1024);
    EXPECT_EQ(o.capture.page.viewHeight, 768);
    EXPECT_EQ(o.capture.image.width, 200);
    EXPECT_EQ(o.capture.image.height, 50);
    EXPECT_EQ(o.capture.image.format, QStringLiteral("PNG"));
    EXPECT_EQ(o.jobs, 4);
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.urls.size(), 2);

    const struct {
        QStringList args;
        const char* mentions;
    } bad[] = {
        {{QStringLiteral("--size"), QStringLiteral("0x0"), QStringLiteral("u")}, "0x0"},
        {{QStringLiteral("--view"), QStringLiteral("0x10"), QStringLiteral("u")}, "0x10"},
        {{QStringLiteral("--size"), QStringLiteral("10x"), QStringLiteral("u")}, "10x"},
        {{QStringLiteral("--view"), QStringLiteral("20000x10"), QStringLiteral("u")}, "20000x10"},
        {{QStringLiteral("-f"), QStringLiteral("BMP"), QStringLiteral("u")}, "BMP"},
        {{QStringLiteral("--jobs"), QStringLiteral("0"), QStringLiteral("u")}, "--jobs"},
        {{QStringLiteral("--bogus"), QStringLiteral("u")}, "--bogus"},
        {{QStringLiteral("-o")}, "-o"},
        {{}, "no address"},
    };
    for (const auto& c : bad) {
        CliOptions options;
        EXPECT_EQ(ParseCliArguments(c.args, &options, &error), ParseStatus::UsageError) << c.mentions;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.mentions))) << error.toStdString();
    }
}

TEST(CliArguments, FileNamesFromAddressesAreSafe) {
    EXPECT_EQ(FileNameForUrl(QStringLiteral("http://127.0.0.1:8080/a/b.html?x=1"), QStringLiteral("PNG")),
              QStringLiteral("127.0.0.1_8080_a_b.html_x_1.png"));
    EXPECT_EQ(FileNameForUrl(QStringLiteral("https://example.org/"), QStringLiteral("JPG")),
              QStringLiteral("example.org.jpg"));
    EXPECT_EQ(FileNameForUrl(QStringLiteral("../../etc/passwd"), QStringLiteral("JPG")),
              QStringLiteral("etc_passwd.jpg"));
    EXPECT_FALSE(FileNameForUrl(QString(500, QLatin1Char('a')), QStringLiteral("GIF")).size() > 124);
}

TEST(CliArguments, WhetherTheOutputIsAFolderFollowsTheOptionsNotTheListsLength) {
    QTemporaryDir dir;
    const auto folder = [](const QStringList& args) {
        CliOptions options;
        QString error;
        EXPECT_EQ(ParseCliArguments(args, &options, &error), ParseStatus::Ok) << error.toStdString();
        return OutputIsFolder(options);
    };
    EXPECT_FALSE(folder({QStringLiteral("-o"), QStringLiteral("out/dir"), QStringLiteral("http://a/")}));
    EXPECT_TRUE(folder({QStringLiteral("-o"), QStringLiteral("out/dir/"), QStringLiteral("http://a/")}));
    EXPECT_TRUE(folder({QStringLiteral("-o"), dir.path(), QStringLiteral("http://a/")}));
    EXPECT_TRUE(folder({QStringLiteral("-o"), QStringLiteral("out/dir"), QStringLiteral("http://a/"),
                        QStringLiteral("http://b/")}));
    // A list means a folder whatever it holds, a single line included.
    EXPECT_TRUE(folder(
        {QStringLiteral("-o"), QStringLiteral("out/dir"), QStringLiteral("-i"), QStringLiteral("list.txt")}));
    EXPECT_TRUE(folder({QStringLiteral("-o"), QStringLiteral("out/dir"), QStringLiteral("-")}));
}

TEST(CliArguments, ControlCharactersArePrintedAsEscapes) {
    EXPECT_EQ(PrintableText(QStringLiteral("http://a/\x1b[31mred\r\nnext\tx\x7f\u0085")),
              QStringLiteral("http://a/\\x1b[31mred\\r\\nnext\\tx\\x7f\\x85"));
    EXPECT_EQ(PrintableText(QString::fromUtf8("http://例子.测试/ü")),
              QString::fromUtf8("http://例子.测试/ü"));
}

TEST(CliArguments, CaptureKindsQualityAndScaleFactor) {
    const auto parsed = [](const QStringList& args) {
        CliOptions options;
        QString error;
        EXPECT_EQ(ParseCliArguments(args + QStringList{QStringLiteral("http://a/")}, &options, &error),
                  ParseStatus::Ok)
            << error.toStdString();
        return options.capture;
    };
    EXPECT_EQ(parsed({}).shot.kind, CaptureKind::View);
    EXPECT_EQ(parsed({QStringLiteral("--full-page")}).shot.kind, CaptureKind::FullPage);
    const CaptureRequest element = parsed({QStringLiteral("--selector"), QStringLiteral("main > h1")});
    EXPECT_EQ(element.shot.kind, CaptureKind::Element);
    EXPECT_EQ(element.shot.selector, QStringLiteral("main > h1"));
    EXPECT_EQ(parsed({QStringLiteral("--selector=#a")}).shot.selector, QStringLiteral("#a"));
    EXPECT_EQ(parsed({QStringLiteral("--quality"), QStringLiteral("1")}).image.quality, 1);
    EXPECT_EQ(parsed({QStringLiteral("--quality=100")}).image.quality, 100);
    EXPECT_EQ(parsed({QStringLiteral("--scale-factor"), QStringLiteral("1.5")}).page.scaleFactor, 1.5);
    EXPECT_EQ(parsed({QStringLiteral("--scale-factor=4")}).page.scaleFactor, 4);
    const CaptureRequest wide = parsed({QStringLiteral("--size"), QStringLiteral("270x0")});
    EXPECT_EQ(wide.image.width, 270);
    EXPECT_EQ(wide.image.height, 0);
    EXPECT_EQ(parsed({QStringLiteral("--size=0x200")}).image.width, 0);

    const struct {
        QStringList args;
        const char* mentions;
    } bad[] = {
        {{QStringLiteral("--quality"), QStringLiteral("0")}, "--quality"},
        {{QStringLiteral("--quality"), QStringLiteral("101")}, "--quality"},
        {{QStringLiteral("--quality"), QStringLiteral("high")}, "high"},
        {{QStringLiteral("--scale-factor"), QStringLiteral("0.5")}, "--scale-factor"},
        {{QStringLiteral("--scale-factor"), QStringLiteral("4.01")}, "--scale-factor"},
        {{QStringLiteral("--scale-factor"), QStringLiteral("nan")}, "--scale-factor"},
        {{QStringLiteral("--scale-factor"), QStringLiteral("inf")}, "--scale-factor"},
        {{QStringLiteral("--selector"), QStringLiteral(" ")}, "--selector"},
        {{QStringLiteral("--full-page"), QStringLiteral("--selector"), QStringLiteral("#a")},
         "--full-page and --selector"},
        {{QStringLiteral("--selector"), QStringLiteral("#a"), QStringLiteral("--full-page")},
         "--full-page and --selector"},
        {{QStringLiteral("--view"), QStringLiteral("810x0")}, "810x0"},
        {{QStringLiteral("--size"), QStringLiteral("0x16385")}, "0x16385"},
    };
    for (const auto& c : bad) {
        CliOptions options;
        QString error;
        EXPECT_EQ(ParseCliArguments(c.args + QStringList{QStringLiteral("u")}, &options, &error),
                  ParseStatus::UsageError)
            << c.mentions;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.mentions))) << error.toStdString();
    }
}

TEST(CliArguments, NameTemplatesGiveSafeNames) {
    const QString url = QStringLiteral("http://127.0.0.1:8080/a/b.html?x=1");
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(10));
    const struct {
        const char* nameTemplate;
        const char* url;
        qsizetype index;
        QString name;
    } cases[] = {
        {"{index}-{host}", "http://127.0.0.1:8080/a/b.html?x=1", 3, QStringLiteral("3-127.0.0.1.png")},
        {"{host}{path}", "http://127.0.0.1:8080/a/b.html?x=1", 1, QStringLiteral("127.0.0.1a_b.html.png")},
        {"{hash}", "http://127.0.0.1:8080/a/b.html?x=1", 1, hash + QStringLiteral(".png")},
        {"shot {index}", "http://a/", 12, QStringLiteral("shot 12.png")},
        // Nothing an address holds can name another folder.
        {"{path}", "http://h/../../etc/passwd", 1, QStringLiteral("etc_passwd.png")},
        {"{path}", "http://h/..", 1, QStringLiteral("page.png")},
        {"x{path}", "http://h/%2F..%2F..%2Fx", 1, QStringLiteral("xx.png")},
        {"{host}-{path}", "file:///home/u/My%20Page.html", 2, QStringLiteral("-home_u_My_Page.html.png")},
        {"{index}", "http://a/", 1, QStringLiteral("1.png")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameFromTemplate(QString::fromUtf8(c.nameTemplate), QString::fromUtf8(c.url), c.index,
                                       QStringLiteral("PNG")),
                  c.name)
            << c.nameTemplate << " " << c.url;
    }
    const QString name = FileNameFromTemplate(QStringLiteral("{path}"),
                                              QStringLiteral("http://h/") + QString(500, QLatin1Char('a')), 1,
                                              QStringLiteral("JPG"));
    EXPECT_EQ(name.size(), 124);
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
}

TEST(CliArguments, LongNamesAreCutByBytesWithinACharacterKeepingEveryValue) {
    const QString url = QStringLiteral("http://h/") + QString(300, QLatin1Char('p'));
    const auto check = [](const QString& name) {
        EXPECT_LE(name.toUtf8().size(), 255 - 8) << name.toStdString();  // room for "-99999"
        EXPECT_FALSE(name.contains(QChar(0xfffd)));
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);  // no half of a surrogate pair
    };
    // 130 CJK characters (390 bytes) and the index after them: the text gives way, not the index.
    const QString cjk = QString(130, QChar(0x6f22)) + QStringLiteral("-{index}");
    const QString name = FileNameFromTemplate(cjk, url, 42, QStringLiteral("JPG"));
    check(name);
    EXPECT_TRUE(name.endsWith(QStringLiteral("42.jpg"))) << name.toStdString();
    EXPECT_TRUE(name.startsWith(QString(10, QChar(0x6f22))));

    // An emoji (two UTF-16 units, four bytes) where the cut falls: kept whole or left out, never split.
    for (int pad = 0; pad < 4; ++pad) {
        const QString emoji = QString(pad, QLatin1Char('a')) + QString(60, QLatin1Char('x')) +
                              QString::fromUtf8("\xf0\x9f\x98\x80").repeated(40) +
                              QStringLiteral("{index}{hash}");
        const QString cut = FileNameFromTemplate(emoji, url, 7, QStringLiteral("PNG"));
        check(cut);
        EXPECT_TRUE(cut.contains(QStringLiteral("7"))) << cut.toStdString();
        EXPECT_TRUE(cut.endsWith(
            QString::fromLatin1(
                QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(10)) +
            QStringLiteral(".png")))
            << cut.toStdString();
    }
    // A long path and a long text share the room: both keep their start.
    const QString shared = FileNameFromTemplate(QString(200, QLatin1Char('t')) + QStringLiteral("{path}"),
                                                url, 1, QStringLiteral("JPG"));
    check(shared);
    EXPECT_TRUE(shared.contains(QStringLiteral("tp"))) << shared.toStdString();
    // Names of ASCII addresses are cut where they always were (reruns with --skip-existing find them).
    EXPECT_EQ(FileNameForUrl(url, QStringLiteral("JPG")).size(), 124);
}

TEST(CliArguments, AListIsReadWithinLimitsAndEveryLineEndCounts) {
    const auto read = [](const QByteArray& text, QStringList* urls, QString* error,
                         const AddressListLimits& limits = {}) {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        return ReadAddressList(buffer, QStringLiteral("list.txt"), urls, error, limits);
    };
    QStringList urls;
    QString error;
    ASSERT_TRUE(read("a\rb\r\nc\n\n# d\n  e  ", &urls, &error)) << error.toStdString();
    EXPECT_EQ(urls, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                 QStringLiteral("e")}));

    AddressListLimits small;
    small.maxLineBytes = 10;
    small.maxAddresses = 3;
    urls.clear();
    EXPECT_FALSE(read("a\n" + QByteArray(11, 'x') + "\n", &urls, &error, small));
    EXPECT_EQ(error, QStringLiteral("list.txt: line 2 is longer than 10 bytes"));
    urls.clear();
    EXPECT_FALSE(read("a\nb\nc\nd\n", &urls, &error, small));
    EXPECT_TRUE(error.contains(QStringLiteral("more than 3 addresses"))) << error.toStdString();
    // A file with no line end at all is no longer a single line held whole in memory.
    urls.clear();
    EXPECT_FALSE(read(QByteArray(1 << 20, 'y'), &urls, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line 1 is longer"))) << error.toStdString();
}

TEST(CliArguments, WhatIsPrintedHidesPasswordsAndCannotBeReordered) {
    EXPECT_EQ(AddressWithoutPassword(QStringLiteral("http://user:secret@host:81/p?q=a:b@c#f")),
              QStringLiteral("http://user@host:81/p?q=a:b@c#f"));
    EXPECT_EQ(AddressWithoutPassword(QStringLiteral("https://a:b:c@d@host/")),
              QStringLiteral("https://a@host/"));
    for (const char* unchanged : {"http://user@host/", "http://host/a:b@c", "example.org", "http://h:80/"}) {
        EXPECT_EQ(AddressWithoutPassword(QString::fromLatin1(unchanged)), QString::fromLatin1(unchanged));
    }
    // Right-to-left overrides and isolates are shown as escapes, like the other controls.
    EXPECT_EQ(PrintableText(QStringLiteral("a\u202eb\u2066c\u200fd")),
              QStringLiteral("a\\u202eb\\u2066c\\u200fd"));
    EXPECT_EQ(PrintableText(QStringLiteral("漢字 é")), QStringLiteral("漢字 é"));

    // What the user typed is never taken as a pattern for the numbers of the message.
    CliOptions options;
    QString error;
    EXPECT_EQ(ParseCliArguments({QStringLiteral("--size"), QStringLiteral("%1x%2"), QStringLiteral("u")},
                                &options, &error),
              ParseStatus::UsageError);
    EXPECT_TRUE(error.startsWith(QStringLiteral("--size: \"%1x%2\" is not a size"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("from 1 to 16384"))) << error.toStdString();
}

TEST(Gallery, ImagesInProportionAreShownAtTheSizeEachWasWritten) {
    QList<BatchResult> results(3);
    results[0].ok = true;
    results[0].output = QStringLiteral("/tmp/a.jpg");
    results[0].width = 270;
    results[0].height = 900;
    results[1].ok = true;
    results[1].output = QStringLiteral("/tmp/b.jpg");
    results[1].width = 270;
    results[1].height = 120;
    results[2].output = QStringLiteral("/tmp/c.jpg");
    results[2].error = QStringLiteral("failed");
    const QString html = QString::fromUtf8(GalleryHtml(results, QStringLiteral("/tmp/g.html"), 270, 0));
    EXPECT_FALSE(html.contains(QStringLiteral("height=\"0\""))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral(":0px"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"a.jpg\" width=\"270\" height=\"900\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"b.jpg\" width=\"270\" height=\"120\"")));
    // The box of a failure is as high as the highest image.
    EXPECT_TRUE(html.contains(QStringLiteral(".missing{width:270px;height:900px}"))) << html.toStdString();
}

TEST(CliArguments, ANameTemplateMayHoldOnlyKnownPlaceholders) {
    CliOptions ok;
    QString error;
    ASSERT_EQ(ParseCliArguments({QStringLiteral("--name={index}-{host}-{path}-{hash}"), QStringLiteral("u")},
                                &ok, &error),
              ParseStatus::Ok)
        << error.toStdString();
    EXPECT_EQ(ok.nameTemplate, QStringLiteral("{index}-{host}-{path}-{hash}"));
    const struct {
        const char* nameTemplate;
        const char* mentions;
    } bad[] = {
        {"{index}-{domain}", "{domain}"}, {"{Index}", "{Index}"}, {"{}", "{}"}, {"{index", "{"},
        {"{host}/{index}", "/"},          {"", "empty"},
    };
    for (const auto& c : bad) {
        CliOptions options;
        EXPECT_EQ(ParseCliArguments(
                      {QStringLiteral("--name"), QString::fromUtf8(c.nameTemplate), QStringLiteral("u")},
                      &options, &error),
                  ParseStatus::UsageError)
            << c.nameTemplate;
        EXPECT_TRUE(error.contains(QStringLiteral("--name"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.mentions))) << error.toStdString();
    }
}

TEST(CliArguments, TheWaitThatEndedAPageIsNamedAfterTheLastWaitMet) {
    CaptureRequest options;
    EXPECT_EQ(WaitEndName(WaitEnd::Loaded, options), QStringLiteral("load"));
    options.wait.condition = WaitCondition::NetworkIdle;
    EXPECT_EQ(WaitEndName(WaitEnd::Loaded, options), QStringLiteral("networkidle"));
    options.wait.condition = WaitCondition::DomContentLoaded;
    EXPECT_EQ(WaitEndName(WaitEnd::Loaded, options), QStringLiteral("domcontentloaded"));
    options.wait.selector = QStringLiteral("#x");
    EXPECT_EQ(WaitEndName(WaitEnd::Loaded, options), QStringLiteral("selector"));
    options.wait.delayMs = 10;
    EXPECT_EQ(WaitEndName(WaitEnd::Loaded, options), QStringLiteral("delay"));
    EXPECT_EQ(WaitEndName(WaitEnd::TimedOut, options), QStringLiteral("timeout"));
    EXPECT_EQ(WaitEndName(WaitEnd::Stopped, options), QStringLiteral("stopped"));
    EXPECT_TRUE(WaitEndName(WaitEnd::None, options).isEmpty());
}

// The man page and the shell completion are made from the help at build time, so its option lines keep
// one form: the flags, perhaps a value name, then the text two spaces or more after them (or on the
// lines below); and every flag it lists is one the parser knows.
TEST(CliArguments, TheHelpListsEachOptionInTheFormItsReadersExpect) {
    const QRegularExpression optionLine(QStringLiteral("^ {2,}(-\\S.*)$"));
    const QRegularExpression twoSpaces(QStringLiteral(" {2,}"));
    int options = 0;
    for (const QString& line : CliUsage().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = optionLine.match(line);
        if (!match.hasMatch() || line.startsWith(QStringLiteral("        "))) {
            continue;
        }
        ++options;
        const QString head = match.captured(1).split(twoSpaces).first();
        QStringList flags;
        QStringList value;
        for (const QString& token : head.split(QLatin1Char(' '))) {
            if (value.isEmpty() && token.startsWith(QLatin1Char('-'))) {
                flags.append(token.endsWith(QLatin1Char(',')) ? token.chopped(1) : token);
            } else {
                value.append(token);
            }
        }
        // A value name is capitalised, quoted or a choice (a|b); a word in lower case is text too close.
        for (const QString& word : value) {
            EXPECT_TRUE(!word.front().isLower() || word.contains(QLatin1Char('|')))
                << "text one space after the option: " << qPrintable(line);
        }
        for (const QString& flag : flags) {
            CliOptions parsed;
            QString error;
            QStringList args{flag};
            if (!value.isEmpty()) {
                args.append(QStringLiteral("1"));
            }
            args.append(QStringLiteral("http://a/"));
            ParseCliArguments(args, &parsed, &error);
            EXPECT_FALSE(error.startsWith(QStringLiteral("unknown option"))) << qPrintable(flag);
        }
    }
    EXPECT_GE(options, 25);
}
