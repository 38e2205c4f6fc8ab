// Pebblequest: the program that plays the embedded Game Boy Color game.
#include "app/run_main.h"

int main(int argc, char** argv) {
    return run_main(argc, argv);
}
