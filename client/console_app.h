#pragma once
// The console client program: start-up, the console loop and shut-down. Never
// returns; the process ends with status 0 on every path.
[[noreturn]] void RunConsoleClient();

// One pass's hour roll (at most one hour, when the universe seconds have passed
// 3600) and planet turn by dt (wrapped once at 2 pi; a negative angle stays).
void AdvanceUniverseClockAndPlanet(float dt);

// Start-up step: the home planet's rotation angle and rate from universe.dat (bytes
// 3005 and 3017) into PlanetRotation. A value not finite, or a rate beyond 1e28
// rad/s, counts as 0 with an error line. False, with its line, when the file (or a
// folder of that name) does not open.
bool ReadPlanetRotation(const char* path = "universe.dat");
