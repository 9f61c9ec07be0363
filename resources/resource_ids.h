/* The numbers of KORVEL's resources and commands, shared by korvel.rc and the window code.
   Plain macros in C comment style, because windres reads this file too. */
#ifndef KORVEL_UI_RESOURCES_RESOURCE_IDS_H_
#define KORVEL_UI_RESOURCES_RESOURCE_IDS_H_

#define IDS_WINDOW_TITLE 103
#define IDS_WINDOW_CLASS 109
#define IDI_KORVEL 107
#define IDR_MAIN_MENU 109
#define IDR_ACCELERATORS 109
#define IDB_LOGO 129
#define IDD_ABOUT_BOX 103

#define IDM_ABOUT 104
#define IDM_EXIT 105

#define IDC_IMAGE_LIST 1000
#define IDC_NO_ID (-1)

#endif
