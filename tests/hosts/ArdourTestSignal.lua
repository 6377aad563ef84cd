-- A Lua DSP script that ArdourHost.sh installs into Ardour's own script folder: the source of
-- the export test. Ardour 7's headless interpreter cannot import a file (the editor does that),
-- so the signal is computed from the transport position instead, sample for sample the one
-- ArdourSignal.py writes for the reference render. Silent while the transport stands (the
-- export's pre-roll) and before "Start", as a region placed there would be.

ardour {
	["type"] = "dsp",
	name = "Zentrova Test Signal",
	category = "Utility",
	license = "MIT",
	author = "Zentrova tests",
	description = [[Deterministic white noise from the transport position, one sequence per channel.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Start", min = 0, max = 1e7, default = 0, integer = true } }
end

-- Sample n of the interleaved stereo sequence: an integer hash, quantised to 14 bits so that
-- a float WAV and every host carry it exactly.
local function sample (n)
	local h = (n * 2654435761) & 0xffffffff
	h = h ~ (h >> 15)
	h = (h * 0x2c1b3c6d) & 0xffffffff
	h = h ~ (h >> 12)
	return ((h & 0x3fff) - 0x2000) / 32768.0
end

function dsp_run (ins, outs, n_samples)
	local first = Session:transport_sample () - math.floor (CtrlPorts:array ()[1])
	local rolling = Session:transport_rolling ()
	for c = 1, #outs do
		local out = outs[c]:array ()
		for i = 1, n_samples do
			local n = first + i - 1
			out[i] = (rolling and n >= 0) and sample (2 * n + c - 1) or 0
		end
	end
end
