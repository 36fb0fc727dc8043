// The program's entry stands above the flows and the fleet runner: fleet reads the flows'
// option tables and starts this same program for each step; history reads what fleet runs
// recorded.
#include "fleet/fleet.hpp"
#include "fleet/history.hpp"
#include "qvo_zigbee/qvo_zigbee.hpp"

int main(int argc, char** argv) {
  return qvo::Main(argc, argv,
                   {{"fleet", qvo::fleet::fleetMain}, {"history", qvo::fleet::historyMain}});
}
