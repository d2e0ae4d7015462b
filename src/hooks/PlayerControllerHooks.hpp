#pragma once

// Registers the 23 hooks on the game's player-controller functions, in their fixed order.
void RegisterPlayerControllerHooks();
