#pragma once
// Termination requests (SIGTERM from a logout or shutdown, SIGHUP, SIGINT) as a signal on the GUI
// thread, so that the application ends through its ordinary close path and finishes its files.
// The signal handler only writes the signal's number into a pipe; a socket notifier reads it on
// the thread that made the watch. One watch at a time; the destructor puts the previous handlers
// back. After the first request the previous handlers are back as well: a second request ends the
// process the ordinary way, should the close path not get through.

#include <QObject>
#include <array>
#include <csignal>

class QSocketNotifier;

class TerminationWatch : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatch(QObject* parent = nullptr);
    ~TerminationWatch() override;

    // False when no handler could be installed (the signals keep their previous handlers).
    bool installed() const { return m_installed; }

signals:
    void requested(int signalNumber);

private:
    void restore();
    void drain();

    static constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};
    std::array<struct sigaction, 3> m_previous{};
    bool m_installed = false;
    QSocketNotifier* m_notifier = nullptr;
};
