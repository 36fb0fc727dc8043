/*
 * Runs qvo::Main without outer commands; its result becomes the exit status.
 */
#include "qvo_zigbee/qvo_zigbee.hpp"

int main(int argc, char** argv) { return qvo::Main(argc, argv); }
