#include "MainThread.h"

#include "wylib/Wythread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace qt {

namespace {

// The methods wait in the queue executor's own queue, guarded by a standard mutex, and a posted
// event only wakes the GUI thread to run them. That keeps the hand-over visible to the thread
// sanitizer, which cannot see through Qt's own futex-based blocking calls, and nothing queued
// refers to a Qt object that might be gone.
class TQtMainThreadExecutor : public QObject, public wylib::TQueueExecutor {
public:
    static QEvent::Type WakeType() {
        static const int type = QEvent::registerEventType();
        return static_cast<QEvent::Type>(type);
    }

    bool event(QEvent* e) override {
        // The wake-up event was made on a worker and reached us through Qt's queue.
        SyncWithQueue();
        if (e->type() != WakeType())
            return QObject::event(e);
        ProcessPending();
        return true;
    }

protected:
    void Queued() override { QCoreApplication::postEvent(this, new QEvent(WakeType())); }
};

} // namespace

void InstallQtMainThreadExecutor() {
    // Never deleted: a worker may still report after the window is gone.
    static TQtMainThreadExecutor* executor = [] {
        TQtMainThreadExecutor::WakeType();
        auto* e = new TQtMainThreadExecutor;
        wylib::SetMainThreadExecutor(e);
        return e;
    }();
    (void)executor;
}

} // namespace qt
