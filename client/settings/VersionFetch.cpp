/*
 * Fetches several small documents at once, with one reply per address, and calls the caller's done
 * once with every result in address order. A serial number ties each reply callback and each
 * queued failure to the fetch that started it. abandon() raises that serial, so finishOne ignores
 * anything left over from an earlier fetch. A single-shot timer bounds the whole fetch by aborting
 * every live reply, and finishOne counts results down until, at zero, it stops the timer and hands
 * the results over. The time limits are process-wide atomics shared by every instance.
 */
#include "VersionFetch.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <atomic>

namespace {

Q_LOGGING_CATEGORY(lcVersionFetch, "lumora.firmware")

std::atomic<int> g_timeoutMs{10000};
std::atomic<int> g_deadlineMs{15000};
constexpr int kMaxRedirects = 3;

// The address as a URL when it may be asked: http or https with a host, within the length limit.
QUrl checkedUrl(const std::string& address, QString& error)
{
    if (address.empty() || address.size() > static_cast<size_t>(VersionFetch::kMaxAddress)) {
        error = QStringLiteral("address empty or too long");
        return {};
    }
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        error = QStringLiteral("not an http or https address");
        return {};
    }
    return url;
}

} // namespace

VersionFetch::VersionFetch(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_deadline(new QTimer(this))
{
    // Redirects from https to http are refused.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { onDeadline(); });
}

VersionFetch::~VersionFetch()
{
    abandon();
}

void VersionFetch::setTimeout(int ms)
{
    // A value of 0 or below becomes 1 ms, since setTransferTimeout(0) would switch the time-out
    // off.
    g_timeoutMs = ms > 0 ? ms : 1;
}

int VersionFetch::timeout()
{
    return g_timeoutMs;
}

void VersionFetch::setDeadline(int ms)
{
    g_deadlineMs = ms > 0 ? ms : 1;
}

int VersionFetch::deadline()
{
    return g_deadlineMs;
}

void VersionFetch::onDeadline()
{
    // Once the fetch has ended or been abandoned, there is nothing left to abort.
    if (!m_running)
        return;
    // Each abort finishes its reply at once, which tells its result; copy the list first, as
    // the last one ends the fetch.
    m_deadlinePassed = true;
    const std::vector<QNetworkReply*> replies = m_replies;
    for (QNetworkReply* reply : replies) {
        if (reply != nullptr)
            reply->abort();
    }
}

void VersionFetch::abandon()
{
    // Raising the serial turns every callback still queued for the old fetch, including the
    // zero-delay failures, into a no-op in finishOne.
    ++m_serial;
    m_running = false;
    m_deadline->stop();
    m_deadlinePassed = false;
    m_done = nullptr;
    std::vector<QNetworkReply*> replies;
    replies.swap(m_replies);
    for (QNetworkReply* reply : replies) {
        if (reply == nullptr)
            continue;
        // Disconnecting before the abort keeps this fetch's finished handler from running, so the
        // abandoned replies never reach finishOne.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void VersionFetch::fetch(const std::vector<std::string>& addresses, Done done)
{
    abandon();
    const unsigned serial = m_serial;
    m_running = true;
    m_done = std::move(done);
    // Each address gets one slot, and m_left counts down to zero as each address ends, whether it
    // succeeded or failed.
    m_results.assign(addresses.size(), Result{});
    m_replies.assign(addresses.size(), nullptr);
    m_left = addresses.size();
    m_deadline->start(deadline());
    for (size_t i = 0; i < addresses.size(); ++i) {
        QString error;
        const QUrl url = checkedUrl(addresses[i], error);
        if (!url.isValid()) {
            Result failed;
            failed.error = error;
            // Told from the event loop, like a download's end, never from inside fetch().
            QTimer::singleShot(0, this, [this, serial, i, failed] { finishOne(serial, i, failed); });
            continue;
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(timeout());
        request.setMaximumRedirectsAllowed(kMaxRedirects);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        QNetworkReply* reply = m_network->get(request);
        m_replies[i] = reply;
        connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
            // Gives up as soon as the bytes received so far or the announced total exceed the
            // limit, rather than downloading a large document only to drop it.
            if (received > kMaxDocumentBytes || total > kMaxDocumentBytes)
                reply->abort();
        });
        connect(reply, &QNetworkReply::finished, this, [this, serial, i, reply] {
            Result result;
            // The deadline is checked first, because an abort from onDeadline would otherwise show
            // up only as a generic cancellation error.
            if (serial == m_serial && m_deadlinePassed) {
                result.error = QStringLiteral("not complete within the fetch's deadline of %1 ms").arg(deadline());
            } else if (reply->error() != QNetworkReply::NoError) {
                result.error = reply->errorString();
            } else {
                // Reading one byte past the limit tells a document of exactly 65536 bytes, which
                // is accepted, from a larger one, where 65537 bytes come back and it is refused.
                const QByteArray body = reply->read(kMaxDocumentBytes + 1);
                if (body.size() > kMaxDocumentBytes) {
                    result.error = QStringLiteral("document too large");
                } else {
                    result.ok = true;
                    result.body = body;
                }
            }
            // The slot is cleared only for the current fetch, so onDeadline never aborts a reply
            // that is already scheduled for deletion.
            if (serial == m_serial && i < m_replies.size())
                m_replies[i] = nullptr;
            reply->deleteLater();
            finishOne(serial, i, std::move(result));
        });
    }
}

void VersionFetch::finishOne(unsigned serial, size_t index, Result result)
{
    if (serial != m_serial || !m_running || index >= m_results.size())
        return;
    if (!result.ok)
        qCWarning(lcVersionFetch) << "version document" << index << "not fetched:" << result.error;
    m_results[index] = std::move(result);
    // Addresses may end in any order, and only the last one falls through.
    if (--m_left > 0)
        return;
    m_running = false;
    m_deadline->stop();
    m_deadlinePassed = false;
    // done is moved out and the state is reset before the call, so done may start a new fetch
    // without that fetch's state being overwritten afterwards.
    Done done = std::move(m_done);
    m_done = nullptr;
    std::vector<Result> results;
    results.swap(m_results);
    if (done)
        done(results);
}
