// Names of the resources that lumarodns.rc and the forms share.
#pragma once

#define IDR_HELP_RTF 200
