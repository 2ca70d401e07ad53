# Host runtime tests: store, options, loader, start-up and frame loop
