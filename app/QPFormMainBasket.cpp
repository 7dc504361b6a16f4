// The basket start-up and the scan profiles of the main window's creation.
// Placeholders until the basket start-up lands: nothing is connected and ProfilNum stays
// as the main window made it.
#include "app/QPFormMain.h"

void TQPFormMain::InitializeCommSockets() {}

void TQPFormMain::GetUserInfo() {}

void TQPFormMain::GetBasketParams() {}

void TQPFormMain::GetProfileNum() {}
