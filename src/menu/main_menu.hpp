#pragma once
// The program's shell: the title screen and the main menu loop.

namespace menu {

// The framed title screen, left when the user presses Enter.
void show_title_screen();

// Draws the menu, runs the chosen operation and resets the screen, until the choice is 7.
void run_main_menu();

}  // namespace menu
