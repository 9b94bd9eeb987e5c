// The compiled part of the URL library, built into the board so that it needs no Boost shared library.
#include <boost/url/src.hpp>
