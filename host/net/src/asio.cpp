// The compiled parts of Boost.Asio (its TLS streams included) and Boost.Beast, built once here instead of inline
// in every source that includes them. Whoever includes either library links tw_asio, whose definitions tell the
// headers that these parts live here.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
