-- Run by ArdourHost.sh with ardour7-lua, after a line that sets `folder`. Prints how many VST2
-- modules named Zentrova Ardour lists from its search path and its scanner's cache.

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (folder, "listing", 48000), "cannot create the session")

local found = 0
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
    if p.type == ARDOUR.PluginType.LXVST and p.name == "Zentrova" then found = found + 1 end
end
print ("LISTED " .. found)
