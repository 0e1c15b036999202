// The web server's request handler for "/api/stationlogo": the station-logo
// service's answer written to a CivetWeb connection.
#pragma once

struct mg_connection;

namespace sarv {

// CivetWeb request handler; data is the StationLogos object. Returns the
// status sent.
int stationLogoHandler(mg_connection* conn, void* data);

}  // namespace sarv
