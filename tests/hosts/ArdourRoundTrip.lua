-- Run by ArdourHost.sh with ardour7-lua, after a line that sets `folder`. Puts each module on a
-- track of a new session, sets a few parameters, saves, reloads the session and compares every
-- parameter of each module with what it held before saving. Prints "PASS <module>" per module;
-- anything else is a failure (ardour7-lua itself exits 0 after a script error).

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (folder, "zentrova", 48000), "cannot create the session")

-- Track name, plug-in type, input channels of the track (a mono source stays mono).
local modules = {
    { track = "VST3 mono", kind = ARDOUR.PluginType.VST3, inputs = 1 },
    { track = "VST2 stereo", kind = ARDOUR.PluginType.LXVST, inputs = 2 },
}

-- Normalised values, as hosts exchange them.
local settings = {
    ["Azimuth"] = 0.75,                 -- 90 degrees
    ["Distance"] = 1.4 / 9.9,           -- 1.5 m
    ["Bypass Reverb"] = 1.0,
    ["HRTF ID"] = 1.0,                  -- the second file
    ["Channel Mapping Configuration"] = 0.0,
}

local function find (kind)
    for p in ARDOUR.LuaAPI.list_plugins ():iter () do
        if p.type == kind and p.name == "Zentrova" then return p end
    end
end

-- Parameter label -> value, over the plug-in's own parameters.
local function values (proc)
    local plugin = proc:to_insert ():plugin (0)
    local result = {}
    for i = 0, plugin:parameter_count () - 1 do
        local n = plugin:nth_parameter (i, true)
        local _, descriptor = plugin:get_parameter_descriptor (n, ARDOUR.ParameterDescriptor ())
        result[descriptor[2].label] = { port = n, value = ARDOUR.LuaAPI.get_processor_param (proc, n, true) }
    end
    return result
end

local before = {}
for _, m in ipairs (modules) do
    local info = find (m.kind)
    assert (info, m.track .. ": Ardour does not list the module")
    assert (info.creator == "VASK", m.track .. ": vendor " .. tostring (info.creator))

    local track = Session:new_audio_track (m.inputs, 2, nil, 1, m.track, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, m.kind, "")
    assert (not proc:isnil (), m.track .. ": cannot instantiate")
    assert (track:add_processor_by_index (proc, 0, nil, true) == 0, m.track .. ": cannot insert")
    assert (proc:to_insert ():output_streams ():n_audio () == 2, m.track .. ": output is not stereo")

    local params = values (proc)
    for label, value in pairs (settings) do
        assert (params[label], m.track .. ": no parameter " .. label)
        ARDOUR.LuaAPI.set_processor_param (proc, params[label].port, value)
    end
    before[m.track] = values (proc)
end

assert (Session:save_state ("", false, false, false, false, false) == 0, "cannot save the session")
close_session ()
assert (load_session (folder, "zentrova"), "cannot reload the session")

for _, m in ipairs (modules) do
    local track = Session:route_by_name (m.track)
    assert (not track:isnil (), m.track .. ": track missing after reload")
    local proc = track:nth_plugin (0)
    assert (not proc:isnil (), m.track .. ": plug-in missing after reload")

    local after = values (proc)
    local count = 0
    for label, old in pairs (before[m.track]) do
        assert (after[label], m.track .. ": parameter " .. label .. " missing after reload")
        assert (math.abs (after[label].value - old.value) < 1.0e-5,
                string.format ("%s: %s was %.6f, reloaded %.6f", m.track, label, old.value, after[label].value))
        count = count + 1
    end
    for label, value in pairs (settings) do
        assert (math.abs (after[label].value - value) < 1.0e-5, m.track .. ": " .. label .. " not kept")
    end
    print (string.format ("PASS %s: %d parameters kept", m.track, count))
end

close_session ()
