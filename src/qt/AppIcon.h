// The program's icon, for the application and its windows.
#pragma once

#include <QIcon>

QIcon AppIcon();
