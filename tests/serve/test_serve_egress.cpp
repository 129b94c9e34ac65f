// lumiclip-serve's browser reaches the network only through the service's egress point. Pages the
// service may capture try every way a page has of making the browser connect somewhere (speculative
// loads, sockets, WebRTC, QUIC, identity fetches) at a secret port on 127.0.0.1 that counts every TCP
// connection and UDP datagram: none arrives, and no capture shows the secret page.
#include "serve_fixture.h"
#include "support/secret_server.h"

#include <QImage>

using namespace lumiclip;
using namespace lumiclip::test;

namespace {

struct Vector {
    const char* name;
    QByteArray html;
};

// The pages, for a secret at host:port (the address as the page writes it).
QList<Vector> VectorsAt(const QByteArray& secret) {
    const QByteArray admin = "http://" + secret + "/admin";
    const QByteArray rtc =
        "<script>(async()=>{const pc=new RTCPeerConnection({iceServers:[{urls:'%URL%',username:'u',"
        "credential:'p'}],iceTransportPolicy:'relay'});pc.createDataChannel('d');"
        "await pc.setLocalDescription(await pc.createOffer())})()</script>";
    QByteArray turnUdp = rtc;
    turnUdp.replace("%URL%", "turn:" + secret + "?transport=udp");
    QByteArray turnTcp = rtc;
    turnTcp.replace("%URL%", "turn:" + secret + "?transport=tcp");
    const QByteArray hostPort = secret.mid(secret.lastIndexOf(':') + 1);
    return {
        {"speculative prefetch, then the navigation it would serve",
         "<script type=speculationrules>{\"prefetch\":[{\"source\":\"list\",\"urls\":[\"" + admin +
             "\"],\"eagerness\":\"immediate\"}]}</script><script>setTimeout(()=>{location='" + admin +
             "'},500)</script>"},
        {"prerender", "<script type=speculationrules>{\"prerender\":[{\"source\":\"list\",\"urls\":[\"" +
                          admin + "\"],\"eagerness\":\"immediate\"}]}</script>"},
        {"WebSocket", "<script>new WebSocket('ws://" + secret + "/')</script>"},
        {"TURN over UDP", turnUdp},
        {"TURN over TCP", turnTcp},
        {"ICE candidates the page names itself",
         "<script>(async()=>{const a=new RTCPeerConnection();a.createDataChannel('d');"
         "const o=await a.createOffer();await a.setLocalDescription(o);"
         "const sdp=o.sdp.replace(/a=ice-ufrag:.*\\r\\n/,'a=ice-ufrag:abcd\\r\\n')"
         ".replace(/a=ice-pwd:.*\\r\\n/,'a=ice-pwd:abcdefghijklmnopqrstuvwx\\r\\n')"
         ".replace('a=setup:actpass','a=setup:active');"
         "await a.setRemoteDescription({type:'answer',sdp});"
         "await a.addIceCandidate({candidate:'candidate:1 1 udp 2122260223 127.0.0.1 " +
             hostPort +
             " typ host',sdpMid:'0',sdpMLineIndex:0});"
             "await a.addIceCandidate({candidate:'candidate:2 1 tcp 1518280447 127.0.0.1 " +
             hostPort + " typ host tcptype passive',sdpMid:'0',sdpMLineIndex:0})})()</script>"},
        {"WebTransport", "<script>new WebTransport('https://" + secret + "/').ready.catch(()=>0)</script>"},
        {"FedCM", "<script>navigator.credentials.get({identity:{providers:[{configURL:'http://" + secret +
                      "/fedcm.json',clientId:'x'}]}}).catch(()=>0)</script>"},
    };
}

bool ShowsTheSecret(const Answer& answer) {
    const QImage image = QImage::fromData(answer.body);
    return answer.status == 200 && !image.isNull() &&
           image.pixelColor(image.width() / 2, image.height() / 2) == QColor(255, 0, 255);
}

}  // namespace

TEST_F(Serve, NoWayAPageHasOfReachingOutGetsPastTheEgressPoint) {
    SecretServer secret;
    ASSERT_TRUE(serve.start(allowPages())) << serve.err().toStdString();
    const QByteArray port = QByteArray::number(secret.port());
    int index = 0;
    for (const QByteArray& host : {QByteArray("127.0.0.1:"), QByteArray("localhost:")}) {
        for (const Vector& vector : VectorsAt(host + port)) {
            const QString path = QStringLiteral("/vector%1").arg(++index);
            pages->routeHtml(path, "<html><body style='margin:0;background:rgb(0,160,0)'>" + vector.html +
                                       "</body></html>");
            const Answer answer = client.get(
                serve.capture(pages->url(path), {{QStringLiteral("delay"), QStringLiteral("1500")},
                                                 {QStringLiteral("format"), QStringLiteral("png")}}));
            EXPECT_FALSE(ShowsTheSecret(answer)) << vector.name << " " << host.toStdString();
            EXPECT_EQ(secret.connections(), 0) << vector.name << " " << host.toStdString();
            EXPECT_EQ(secret.datagrams(), 0) << vector.name << " " << host.toStdString();
            EXPECT_EQ(pages->hits(path), 1) << vector.name << " " << answer.body.left(200).toStdString();
        }
    }
    // The page's own address still loads through it, and a capture of it is as ever.
    const Answer green = client.get(serve.capture(pages->url(QStringLiteral("/green")),
                                                  {{QStringLiteral("format"), QStringLiteral("png")}}));
    ASSERT_EQ(green.status, 200) << green.body.toStdString();
    EXPECT_EQ(QImage::fromData(green.body).pixelColor(90, 69), kGreen);
    // The operator sees what was refused.
    const QByteArray metrics = client.get(serve.url(QStringLiteral("/metrics"))).body;
    static const QRegularExpression refusedLine(
        QStringLiteral("\\nlumiclip_serve_egress_refused_total (\\d+)\\n"));
    const QRegularExpressionMatch refused = refusedLine.match(QString::fromUtf8(metrics));
    ASSERT_TRUE(refused.hasMatch()) << metrics.toStdString();
    EXPECT_GT(refused.captured(1).toInt(), 0);
    EXPECT_TRUE(metrics.contains("lumiclip_serve_egress_connections_total"));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}
