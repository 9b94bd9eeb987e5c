// The compiled part of the JSON library, built into the board so that it needs no Boost shared library.
#include <boost/json/src.hpp>
