// Identifiers of Sorbel Mixer's window: the dialog, its controls and the messages it asks the
// library for. Shared by the resource script, the program and the test driver that finds the
// controls by id. Plain #defines: the resource compiler reads this file too.
#ifndef SORBEL_MIXER_IDS_H
#define SORBEL_MIXER_IDS_H

#define IDD_MIXER 100
#define IDI_MIXER 101

// The window class of the dialog, registered by the program (the dialog template names it).
#define SORBEL_MIXER_CLASS L"SorbelMixerWindow"
#define SORBEL_MIXER_CLASS_RC "SorbelMixerWindow"

// Controls, in tab order.
#define IDC_ENDPOINT_LABEL 1000
#define IDC_ENDPOINT 1001
#define IDC_REFRESH 1002
#define IDC_ENDPOINT_ID 1006
#define IDC_FOLLOW_DEFAULT 1007
#define IDC_MODE_LABEL 1003
#define IDC_LINKED 1004
#define IDC_SEPARATE 1005
#define IDC_MASTER_GROUP 1010
#define IDC_MASTER_LABEL 1011
#define IDC_MASTER 1012
#define IDC_MASTER_VALUE 1013
#define IDC_MASTER_MUTE 1014
#define IDC_SESSION_GROUP 1020
#define IDC_SESSION_LABEL 1021
#define IDC_SESSION 1022
#define IDC_SESSION_VALUE 1023
#define IDC_SESSION_MUTE 1024
#define IDC_SESSION_NOTE 1025
#define IDC_MIC_GROUP 1040
#define IDC_MIC_ENDPOINT_LABEL 1041
#define IDC_MIC_ENDPOINT 1042
#define IDC_MIC_LABEL 1043
#define IDC_MIC 1044
#define IDC_MIC_VALUE 1045
#define IDC_MIC_MUTE 1046
#define IDC_STATUS 1030

// Status bar parts: the last change message (or what the window did last), and the outcome of
// the last call (with an earlier failure and its age).
#define SORBEL_MIXER_STATUS_EVENT 0
#define SORBEL_MIXER_STATUS_OUTCOME 1

// The messages the window receives from the library (WM_APP + 1, + 2, + 3 and + 4): the master
// and session change messages of the binding, the endpoint messages of the system's watch, and
// the change messages of the capture binding (the microphone).
#define SORBEL_MIXER_MASTER_MESSAGE 0x8001
#define SORBEL_MIXER_SESSION_MESSAGE 0x8002
#define SORBEL_MIXER_ENDPOINTS_MESSAGE 0x8003
#define SORBEL_MIXER_CAPTURE_MESSAGE 0x8004

#endif
