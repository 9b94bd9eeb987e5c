/*
 * Keeps the whole banner as one constant and hands out a view of it, so a call neither allocates
 * nor copies the text.
 */
#include "banner.h"

namespace corvane {

std::string_view bannerText() {
  // Static storage keeps the returned view valid after the function ends. The adjacent literals
  // join into one array, so each line needs its own \n; the last has none, which leaves the final
  // line break to whoever prints it.
  static constexpr char kBanner[] =
    "\n"
    "===========================================================================\n"
    "\t ██████╗  ██████╗  ██████╗  ██╗   ██╗  █████╗  ███╗   ██╗ ███████╗\n"
    "\t██╔════╝ ██╔═══██╗ ██╔══██╗ ██║   ██║ ██╔══██╗ ████╗  ██║ ██╔════╝\n"
    "\t██║      ██║   ██║ ██████╔╝ ██║   ██║ ███████║ ██╔██╗ ██║ █████╗\n"
    "\t██║      ██║   ██║ ██╔══██╗ ╚██╗ ██╔╝ ██╔══██║ ██║╚██╗██║ ██╔══╝\n"
    "\t╚██████╗ ╚██████╔╝ ██║  ██║  ╚████╔╝  ██║  ██║ ██║ ╚████║ ███████╗\n"
    "\t ╚═════╝  ╚═════╝  ╚═╝  ╚═╝   ╚═══╝   ╚═╝  ╚═╝ ╚═╝  ╚═══╝ ╚══════╝\n"
    "\n"
    "\t ██████╗  ██████╗  ██╗ ███╗   ██╗\n"
    "\t██╔════╝ ██╔═══██╗ ██║ ████╗  ██║\n"
    "\t██║      ██║   ██║ ██║ ██╔██╗ ██║\n"
    "\t██║      ██║   ██║ ██║ ██║╚██╗██║\n"
    "\t╚██████╗ ╚██████╔╝ ██║ ██║ ╚████║\n"
    "\t ╚═════╝  ╚═════╝  ╚═╝ ╚═╝  ╚═══╝\n"
    "\t \tA market simulator for made-up coins\n"
    "===========================================================================\n"
    "\n"
    "Congratulations on your new install of the Corvane Coin Market Simulator!\n"
    "From now on the market decides what people really think is valuable:\n"
    "every coin is worth exactly what its buyers will pay for it.\n"
    "\n"
    "Anonymous operations:\n"
    "\t- Create a coin and store metadata with it\n"
    "\t- Update a coin\n"
    "\t- Remove a coin\n"
    "\t- View a coin's metadata\n"
    "\n"
    "With a registered account you can:\n"
    "\t- Buy coins\n"
    "\t- Sell coins\n"
    "\t- View your wallet\n"
    "\n"
    "Note: once you buy a coin you have access to its metadata.\n"
    "So that the market does not expand too quickly, an administrator\n"
    "should add restricted coins to the market to contain its movement.";
  // The array's size includes the terminating zero, which is left out of the view. The length
  // counts bytes, not columns: each box-drawing character takes three in UTF-8.
  return std::string_view(kBanner, sizeof kBanner - 1);
}

}  // namespace corvane
