-- Run by ArdourHost.sh with ardour7-lua, after lines that set `folder`, `out`, `kind`, `block`,
-- `start`, `frames`, `preset`, `settings` (normalised values by parameter name) and `sweep`
-- (nil, or the automation line of one parameter). Builds a session of one stereo track: the
-- test signal, then a Zentrova module inserted that moment, and exports the session at once
-- with Ardour's simple export. Prints "EXPORT DONE" when the file is written.

AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_buffer_size (block)
assert (create_session (folder, "export", 48000), "cannot create the session")
-- The reference render uses the same blocks: automation moves once per block.
assert (Session:get_block_size () == block, "Ardour runs blocks of " .. Session:get_block_size ())

local info
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
    if p.type == kind and p.name == "Zentrova" then info = p end
end
assert (info, "Ardour does not list the module")

-- A stereo track into the stereo master: its balance panner and both faders at unity.
local track = Session:new_audio_track (2, 2, nil, 1, "source", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local signal = ARDOUR.LuaAPI.new_luaproc (Session, "Zentrova Test Signal")
assert (not signal:isnil (), "the test signal script is not installed")
assert (track:add_processor_by_index (signal, 0, nil, true) == 0, "cannot insert the test signal")
ARDOUR.LuaAPI.set_processor_param (signal, 0, start)

local proc = ARDOUR.LuaAPI.new_plugin_with_time_domain (Session, info.unique_id, kind, Temporal.TimeDomain.AudioTime, "")
assert (not proc:isnil (), "cannot instantiate")
assert (track:add_processor_by_index (proc, 1, nil, true) == 0, "cannot insert")

local plugin = proc:to_insert ():plugin (0)
local params = {}
for i = 0, plugin:parameter_count () - 1 do
    local n = plugin:nth_parameter (i, true)
    local _, descriptor = plugin:get_parameter_descriptor (n, ARDOUR.ParameterDescriptor ())
    params[descriptor[2].label] = { port = n, index = i }
end
for label, value in pairs (settings) do
    assert (params[label], "no parameter " .. label)
    ARDOUR.LuaAPI.set_processor_param (proc, params[label].port, value)
end

-- A straight line from the export's first frame to its last, played back.
if sweep then
    local param = params[sweep.label]
    assert (param, "no parameter " .. sweep.label)
    local list, curve = ARDOUR.LuaAPI.plugin_automation (proc, param.index)
    assert (not list:isnil (), "no automation for " .. sweep.label)
    curve:add (Temporal.timepos_t (sweep.lead), sweep.from, false, false)
    curve:add (Temporal.timepos_t (sweep.lead + start + frames - 1), sweep.to, false, false)
    local control = proc:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, param.port), false)
    assert (not control:isnil (), "no automation control for " .. sweep.label)
    control:set_automation_state (ARDOUR.AutoState.Play)
end

local export = Session:simple_export ()
assert (export:set_preset (preset), "no export preset " .. preset)
export:set_folder (out)
export:set_range (0, start + frames)
assert (export:run_export (), "the export failed")
print ("EXPORT DONE")
close_session ()
