/*
 * Serves canned HTTP replies to local test clients. The server listens on loopback port 0, so the
 * system picks a free port, which port() and base() then report. serve, hang and drip record an
 * Answer per request path in m_answers. onConnection buffers each request until the header ends,
 * counts the path in m_hits and replies from the map. Everything runs on this object's event loop,
 * so nothing is answered unless events are processed.
 */
#include "HttpResponder.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

HttpResponder::HttpResponder(QObject* parent) : QObject(parent)
{
    // A listen failure is not reported here; callers check listening().
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] { onConnection(); });
}

QString HttpResponder::base() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

void HttpResponder::serve(const QString& path, const QByteArray& body, int status)
{
    // A later call for the same path replaces the earlier answer.
    m_answers[path] = Answer{status, body, false};
}

void HttpResponder::hang(const QString& path)
{
    m_answers[path] = Answer{0, {}, true};
}

void HttpResponder::drip(const QString& path, int length, int intervalMs)
{
    Answer answer;
    answer.status = 200;
    answer.dripLength = length;
    answer.dripIntervalMs = intervalMs;
    m_answers[path] = answer;
}

void HttpResponder::clear()
{
    m_answers.clear();
}

void HttpResponder::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Each socket gets its own heap buffer, freed when the socket is destroyed; the socket is
        // deleted later once it disconnects.
        auto* request = new QByteArray;
        connect(socket, &QObject::destroyed, this, [request] { delete request; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            request->append(socket->readAll());
            // The request is handled only once the blank line ending the headers has arrived, and
            // any request body is ignored. The path is the second word of the request line: "GET
            // /x.json HTTP/1.1" gives "/x.json".
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
            const QString path = line.size() >= 2 ? QString::fromLatin1(line[1]) : QString();
            // The buffer is cleared so a second request on the same connection starts fresh. The
            // hit is counted even for a hanging path.
            request->clear();
            ++m_hits[path];
            // An unknown path gets a default Answer: status 404 with an empty body.
            const Answer answer = m_answers.value(path);
            if (answer.hang)
                return;
            if (answer.dripLength > 0) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(answer.dripLength) + "\r\nConnection: close\r\n\r\n");
                // The timer is parented to the socket so it dies with it. Each tick writes one "{"
                // byte and the timer stops after dripLength bytes; with length 3 and 100 ms, bytes
                // go out at about 100, 200 and 300 ms. The server never closes this connection
                // itself.
                auto* timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [socket, timer, left = answer.dripLength]() mutable {
                    socket->write("{");
                    if (--left == 0)
                        timer->stop();
                });
                timer->start(answer.dripIntervalMs);
                return;
            }
            // Any status other than 200 carries the reason phrase " Not Found", so 500 is sent as
            // "HTTP/1.1 500 Not Found". Content-Length is taken from the body's size.
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : " Not Found") +
                               "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                               "\r\nConnection: close\r\n\r\n" + answer.body;
            socket->write(reply);
            socket->disconnectFromHost();
        });
    }
}
