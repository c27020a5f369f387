# The names the page script (bridge.js) and the native side of the command
# bridge both use, set in this one place: the build writes them into
# bridge/shared_names.hpp and into the page script it embeds.
set(ORRERY_BRIDGE_BYTES_PLACEHOLDER "__orrery_bytes__")
set(ORRERY_BRIDGE_FETCH_CHANNEL_DATA "orrery:fetch-channel-data")
