// The window program: the application object, its title, the main window and the message loop.
#include "Main_Velmor.h"

#include "dialogs/AppIcon.h"
#include "wylib/Wyqt.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {

void ShowException(const char* what) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromUtf8(what ? what : ""),
                    QMessageBox::Ok, QApplication::activeWindow());
    wylib::SetFixedDialogBorder(&box);
    box.exec();
}

// Qt does not let exceptions cross its event loop; an error escaping a handler is shown the way
// the original application object did, and the loop goes on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            ShowException(e.what());
        } catch (...) {
            ShowException("");
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    try {
        QApplication::setApplicationName(QStringLiteral("DNS设置优化器"));
        wylib::InstallChineseQtTexts();
        QApplication::setWindowIcon(AppIcon());
        QApplication::setFont(wylib::SongFont(12));
        wylib::InstallQtMessageBoxes();
        TfrmVelmor window;
        window.show();
        app.exec();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    return 0;
}
