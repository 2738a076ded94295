// Resource names and control ids of RHdecode (resources/RHdecode.rc).
#pragma once

#define IDD_CONFIGURE "Configure"
#define IDC_RATIO_BAR 101
#define IDC_RATIO_TEXT 102
#define IDC_BITS_BAR 103
#define IDC_BITS_TEXT 104
