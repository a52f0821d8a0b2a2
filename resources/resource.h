// Numbers of the program's resources: windows, controls, icons, strings.
#pragma once

#define IDI_QUILLO 1
#define IDI_TRAY_DIM 2
#define IDI_TRAY_SEND 3

// Window descriptions: the main window and its nine pages, in tab order.
#define IDD_PROPS          100
#define IDD_PAGE_GENERAL   101
#define IDD_PAGE_DETAILS   102
#define IDD_PAGE_SERVERS   103
#define IDD_PAGE_HISTORY   104
#define IDD_PAGE_QUEUE     105
#define IDD_PAGE_HOTLIST   106
#define IDD_PAGE_PREFS     107
#define IDD_PAGE_FRIEND    108
#define IDD_PAGE_ABOUT     109
#define IDD_TIPS           110
#define IDD_DECODE         111
#define IDD_PROGRESS       112
#define IDD_MAILADDRESS    113
#define IDD_SMTP_SETTINGS  114

// The mail server security dialog.
#define IDC_SmtpPort        2400
#define IDC_SmtpSecurity    2401
#define IDC_SmtpUser        2402
#define IDC_SmtpPassword    2403
#define IDC_SmtpAuthority   2404
#define IDC_SmtpBrowse      2405
#define IDC_SmtpCheck       2406
#define IDC_ImapServer      2410
#define IDC_ImapPort        2411
#define IDC_ImapSecurity    2412
#define IDC_ImapSameLogin   2413
#define IDC_ImapUser        2414
#define IDC_ImapPassword    2415
#define IDC_ImapMinutes     2416

// The tip of the day.
#define IDC_TipsImage1      2000
#define IDC_TipsLabel1      2001
#define IDC_TipsStaticText1 2002
#define IDC_TipsShowTips    2003
#define IDC_TipsOk          IDOK
#define IDC_TipsNext        2005
#define IDC_TipsPrevious    2006
#define IDC_TipsHelp        2007

// The progress window.
#define IDC_ProgressPanel   2100
#define IDC_ProgressLabel1  2101
#define IDC_ProgressBar1    2102
#define IDC_ProgressCancel  2103

// The mail address dialog. OK and Cancel are the dialog's own ids, so that
// Enter and Esc press them.
#define IDC_NameLabel       2200
#define IDC_NameEdit        2201
#define IDC_AddressLabel    2202
#define IDC_AddressEdit     2203
#define IDC_AddressOk       IDOK
#define IDC_AddressCancel   IDCANCEL

// The decoder wizard. Cancel is the dialog's own cancel id, so that Esc
// presses it.
#define IDC_UseYourOwnMailer 2300
#define IDC_lblPart          2301
#define IDC_lblInstruct      2302
#define IDC_DecodeHelp       2303
#define IDC_btnNext          2304
#define IDC_btnFiles         2305
#define IDC_btnFetchReplies  2306
#define IDC_DecodeCancel     IDCANCEL

// Pop-up menus of the history and queue lists and their commands.
#define IDM_PopupMenu1            200
#define IDM_PopupMenu2            201
#define IDM_mnuShowDetail         300
#define IDM_mnuDeletefromHistory  301
#define IDM_mnuRequestAgain       302
#define IDM_mnuHelp               303
#define IDM_mnuDelete             304
#define IDM_mnuRequestNow         305
#define IDM_mnuDeleteAll          306

// Controls, unique across the main window and all its pages. Each page has
// its own hundred. A radio group's id belongs to its group box; its buttons
// follow it (item i is the group's id + 1 + i), and each group keeps eight ids.
#define QUILLO_RADIO_IDS 8

// Labels and frames that the code never touches. One that carries a help
// context needs an id of its own, unless it is its page's only IDC_STATIC.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// The main window. Cancel is the dialog's own cancel id, so that Esc presses it.
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
#define IDC_PageControl1        1000
#define IDC_btnOk               1001
#define IDC_btnCancel           IDCANCEL
#define IDC_btnUnload           1002
#define IDC_btnHelp             1003
#define IDC_btnDecoderTools     1004

// "General".
#define IDC_optEnabled          1100
#define IDC_optConfirm          1108
#define IDC_chkCheckHistory     1116
#define IDC_txtURL              1117
#define IDC_btnGo               1118
#define IDC_chkShowTips         1119
#define IDC_btnNow              1120
#define IDC_lblManualEntry      1121

// "My Details".
#define IDC_lblEmail            1200
#define IDC_txtEmail            1201
#define IDC_lblSMTP             1202
#define IDC_txtSMTP             1203
#define IDC_btnAdvanced         1204

// "Servers".
#define IDC_cboHTTPServersPages   1300
#define IDC_infoHTTPServersPages  1301
#define IDC_cboHTTPServersBinary  1302
#define IDC_infoHTTPServersBinary 1303
#define IDC_cboFTPservers         1304
#define IDC_infoFTPservers        1305

// "History".
#define IDC_lstHistory          1400

// "Queued Requests".
#define IDC_chkOnFailure        1500
#define IDC_chkNotEnabled       1501
#define IDC_chkNever            1502
#define IDC_lstQueue            1503
#define IDC_btnSend             1504
#define IDC_btnSendAndWait      1505

// "Hot List".
#define IDC_txtLookFor          1600
#define IDC_btnSearch           1601
#define IDC_lstHot              1602
#define IDC_btnRequest          1603

// "Preferences".
#define IDC_optBinaryFormat     1700
#define IDC_chkNoSplit          1708
#define IDC_lblChunkSize        1709
#define IDC_medChunksize        1710
#define IDC_chkWaitAfterSend    1711
#define IDC_lblWaitMinutes      1712
#define IDC_medWaitMinutes      1713
#define IDC_lblDialEntry        1714
#define IDC_cboDialEntry        1715

// "Friend".
#define IDC_txtFName            1800
#define IDC_txtFemail           1801
#define IDC_txtMyName           1802
#define IDC_btnFSend            1803

// "About".
#define IDC_VersionLabel2       1900
#define IDC_TrayIconImageBright 1901

// A control's hint is the string with the id control id + QUILLO_HINT_BASE.
#define QUILLO_HINT_BASE 20000
