#!/usr/bin/env node
'use strict';
// `npm run serve`: the test kit's static server for web/ on 127.0.0.1 (PORT, else an ephemeral
// port), printing the page's address; Ctrl-C stops it.
const { startStaticServer } = require('../helpers/static-server.js');

startStaticServer(Number(process.env.PORT) || 0).then((server) => {
  console.log(`KIRVO Meter page: ${server.url}/`);
  const stop = () => server.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
});
