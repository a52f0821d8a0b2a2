// Ids of the small window used by the forms tests.
#pragma once

#define IDD_TESTFORM 900
#define IDD_TESTPAGE1 901
#define IDD_TESTPAGE2 902
#define IDC_TEST_BUTTON 910
#define IDC_TEST_CHECK 911
#define IDC_TEST_EDIT 912
#define IDC_TEST_LIST 913
#define IDC_TEST_COMBO 914
#define IDC_TEST_RADIO 920
#define IDC_TEST_TABS 930
#define IDC_TEST_PAGEBUTTON 931
