#include "AppIcon.h"

static void InitIconResources() { Q_INIT_RESOURCE(dialogs); }

QIcon AppIcon() {
    InitIconResources();
    // Drawn ahead in every size a desktop asks for, so no SVG support is needed at run time.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/lumarodns-%1.png").arg(size), QSize(size, size));
    return icon;
}
