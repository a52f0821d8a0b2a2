// Numbers of the program's resources: windows, controls, icons, strings.
#pragma once

#define IDI_QUILLO 1

#define QUILLO_VERSION_NUMBERS 1,0,0,0
#define QUILLO_VERSION_TEXT "1.0.0.0"
