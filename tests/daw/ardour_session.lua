-- Drives a headless Ardour session around the plug-in and reports what
-- Ardour sees and measures, one line "@tag<TAB>field<TAB>..." each; the test
-- script (ardour_test.py) judges the values.
--
--   ardour7-lua ardour_session.lua build  <session folder> <session name> [vst3|lv2]
--   ardour7-lua ardour_session.lua reload <session folder> <session name> [vst3|lv2]
--   ardour7-lua ardour_session.lua neighbours <session folder> <session name>
--
-- The plug-in is the VST3 (the default) or the LV2. Ardour holds the VST3's
-- parameters as automation controls normalised to 0..1; the LV2's as
-- property controls in the parameters' own units (dB for Gain). Ardour 7's
-- property controls do not follow changes the LV2 makes to its own
-- parameters, so for the LV2 the hand-over is read from the plug-in's state
-- in a snapshot Ardour saves a second after the stop.
--
-- build: a new session with the plug-in on a stereo track: its parameters,
-- MANUAL gain measured on the track's meter, the AUTO hand-over at a
-- transport stop, Ardour's plug-in disable against a polarity-inverted copy
-- of the input, then values set, saved and closed.
-- reload: the saved session loaded again: the plug-in and its values, then
-- a second instance added and removed while the transport rolls.
-- neighbours: the VST3 and Neighbour, a gain plug-in built from another
-- major version of the framework (tests/coexistence), on two tracks of one
-- session: each track's level at each plug-in's own gain, then Neighbour
-- removed while the transport rolls and ours going on.

io.stdout:setvbuf("line")

local phase, folder, name, format = arg[1], arg[2], arg[3], arg[4] or "vst3"
assert(phase and folder and name, "usage: ardour_session.lua build|reload|neighbours <folder> <name> [vst3|lv2]")

local NoGroup = PBD.GroupControlDisposition.NoGroup
local UI = ARDOUR.TransportRequestSource.TRS_UI
local RATE = 48000
-- The dummy backend's inputs are sines of -18 dBFS; the trim takes them to
-- a level the plug-in's AUTO mode has to change.
local TRIM_DB = -10
local MANUAL_STEPS_DB = { -24, -12.5, -6, 6, 12.5, 24 }
local SAVED_GAIN_DB = -7.3

local function report(tag, ...)
	local fields = { "@" .. tag }
	for i = 1, select("#", ...) do
		local v = select(i, ...)
		fields[#fields + 1] = type(v) == "number" and string.format("%.4f", v) or tostring(v)
	end
	print(table.concat(fields, "\t"))
end

local function seconds()
	return ARDOUR.LuaAPI.monotonic_time() / 1e6
end

local function sleep(s)
	ARDOUR.LuaAPI.usleep(math.floor(s * 1e6))
end

-- Waits until the engine has processed `duration` seconds of audio: a
-- loaded machine runs the dummy backend slower than the clock.
local function play(duration)
	local from = AudioEngine:processed_samples()
	local asked = seconds()
	while AudioEngine:processed_samples() - from < duration * RATE and seconds() - asked < 10 * duration + 2 do
		sleep(0.005)
	end
end

-- What differs between the formats: how Ardour finds the plug-in, its
-- controls for Gain, Auto Gain and Bypass, and their values.
local FORMATS = {
	vst3 = {
		type = ARDOUR.PluginType.VST3,
		id = "OSTREL Brisko",
		-- The VST3's Gain, as Ardour holds it: normalised to 0..1 over -24..+24 dB.
		normalised = function(db) return (db + 24) / 48 end,
		decibels = function(v) return v * 48 - 24 end,
		-- PluginAutomation by parameter index.
		controls = function(insert)
			local function control(index)
				return insert:to_automatable():automation_control(
					Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, index), false)
			end
			return control(0), control(1), control(2)
		end,
		follows_plugin = true,
	},
	lv2 = {
		type = ARDOUR.PluginType.LV2,
		id = "urn:kestrane-audio:ostrel-brisko",
		normalised = function(db) return db end,
		decibels = function(v) return v end,
		-- Property controls, named after the parameters' URIs.
		controls = function(insert)
			local found = {}
			for p in insert:to_automatable():all_automatable_params():iter() do
				local c = insert:to_automatable():automation_control(p, false)
				local id = not c:isnil() and c:name():match("^property%-.*:([%w_]+)$")
				if id then found[id] = c end
			end
			return found.gain_db, found.auto_gain, found.bypass
		end,
		follows_plugin = false,
	},
}
local FORMAT = assert(FORMATS[format], "unknown format " .. format)
local normalised, decibels = FORMAT.normalised, FORMAT.decibels

local function start_engine()
	assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend (hide-dummy-backend must be off)")
	-- Eight capture ports with sines one third of an octave apart around 1 kHz.
	AudioEngine:set_device_name("Sine Wave 1K, 1/3 Oct")
	AudioEngine:set_sample_rate(RATE)
	AudioEngine:set_buffer_size(512)
end

-- Peak levels (dBFS) of a route's meter, left and right, over 0.3 s of
-- audio after 0.15 s for changes to take effect.
local function peak(route)
	play(0.15)
	local meter = route:peak_meter()
	meter:reset_max()
	play(0.3)
	return meter:meter_level(0, ARDOUR.MeterType.MeterMaxPeak), meter:meter_level(1, ARDOUR.MeterType.MeterMaxPeak)
end

-- The capture ports a port is connected to.
local function connections(port)
	local names = {}
	for i = 1, 8 do
		local capture = "system:capture_" .. i
		if port:connected_to(capture) then names[#names + 1] = capture end
	end
	return table.concat(names, ",")
end

local function report_inputs(track)
	report("inputs", track:name(), connections(track:input():audio(0)), connections(track:input():audio(1)))
end

-- A stereo track listening to two of the sines (1 kHz left, 1.26 kHz right),
-- through the trim, whether or not the transport rolls. Its inputs are not
-- auto-connected (that happens on a thread of its own and would add the
-- first two sines later); its outputs go to the master.
local function new_track(track_name)
	local track = Session:new_audio_track(2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, false):front()
	track:input():audio(0):connect("system:capture_5")
	track:input():audio(1):connect("system:capture_6")
	track:to_track():monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, NoGroup)
	track:trim():gain_control():set_value(ARDOUR.DSP.dB_to_coefficient(TRIM_DB), NoGroup)
	return track
end

local function add_plugin(route)
	local proc = ARDOUR.LuaAPI.new_plugin(Session, FORMAT.id, FORMAT.type, "")
	assert(not proc:isnil(), "Ardour cannot instantiate the plug-in")
	assert(route:add_processor_by_index(proc, 0, nil, true) == 0, "Ardour cannot add the plug-in to the track")
	return proc
end

-- The insert and its Gain, Auto Gain and Bypass controls.
local function controls(proc)
	local insert = proc:to_insert()
	local gain, auto, bypass = FORMAT.controls(insert)
	assert(gain and auto and bypass, "Ardour shows no Gain, Auto Gain or Bypass control")
	return insert, gain, auto, bypass
end

-- Rolls the transport until it has played `duration` seconds of audio, then
-- requests the stop. Returns the seconds of audio rolled and the stop's time.
local function roll(duration)
	local from = Session:transport_sample()
	Session:request_roll(UI)
	local asked = seconds()
	while Session:transport_sample() - from < duration * RATE and seconds() - asked < 4 * duration do
		sleep(0.002)
	end
	local stop = seconds()
	Session:request_stop(false, false, UI)
	return (Session:transport_sample() - from) / RATE, stop
end

if phase == "build" then
	start_engine()
	assert(create_session(folder, name, RATE), "cannot create the session")

	-- What Ardour's plug-in manager lists (from the scanner's cache).
	for p in ARDOUR.LuaAPI.list_plugins():iter() do
		if p.type == FORMAT.type and p.name == "OSTREL Brisko" then
			report("listed", p.name, p.creator, p.category, p.n_inputs:n_audio(), p.n_outputs:n_audio(), p.unique_id)
		end
	end

	local track = new_track("Brisko")
	local proc = add_plugin(track)
	local insert, gain, auto, bypass = controls(proc)
	local plugin = insert:plugin(0)
	report("plugin", proc:name(), plugin:maker(), plugin:unique_id(),
		insert:input_streams():n_audio(), insert:output_streams():n_audio())
	if format == "vst3" then
		for j = 0, plugin:parameter_count() - 1 do
			local _, refs = plugin:get_parameter_descriptor(j, ARDOUR.ParameterDescriptor())
			local d = refs[2]
			local value = ARDOUR.LuaAPI.get_processor_param(proc, j, true)
			report("param", j, plugin:parameter_label(j), plugin:parameter_is_input(j), d.lower, d.upper, d.normal,
				d.toggled, value)
		end
	else
		-- The LV2's ports (audio, atom, latency, free-wheeling, enabled) and its
		-- parameters, which Ardour holds as property controls.
		for j = 0, plugin:parameter_count() - 1 do
			report("port", j, plugin:parameter_label(j), plugin:parameter_is_input(j), plugin:parameter_is_control(j))
		end
		for i, c in ipairs({ gain, auto, bypass }) do
			report("param", i - 1, c:name(), c:lower(), c:upper(), c:normal(), c:toggled(), c:get_value())
		end
	end

	-- MANUAL: Gain set through Ardour, measured on the track's meter.
	report_inputs(track)
	report("level", "input", peak(track))
	for _, db in ipairs(MANUAL_STEPS_DB) do
		gain:set_value(normalised(db), NoGroup)
		local left, right = peak(track)
		report("manual", db, decibels(gain:get_value()), left, right)
	end

	-- AUTO: a roll shorter than five seconds hands nothing over...
	gain:set_value(normalised(0), NoGroup)
	auto:set_value(1, NoGroup)
	play(0.3)
	local rolled = roll(3)
	play(0.5)
	sleep(1.0)
	if not FORMAT.follows_plugin then
		report("snapshot", "short_roll", Session:save_state("short_roll", false, false, false))
	end
	report("short_roll", rolled, auto:get_value(), decibels(gain:get_value()))

	-- ...a longer one hands the learnt gain to MANUAL when the transport stops.
	local stop
	rolled, stop = roll(6.5)
	local handed_over = nil
	if FORMAT.follows_plugin then
		while seconds() - stop < 3 do
			if auto:get_value() < 0.5 then
				handed_over = seconds() - stop
				break
			end
			sleep(0.002)
		end
		sleep(0.1)
	else
		-- The plug-in's own state, as Ardour stores it, tells the hand-over.
		sleep(1.0)
		report("snapshot", "handover", Session:save_state("handover", false, false, false))
	end
	report("handover", rolled, handed_over or -1, auto:get_value(), decibels(gain:get_value()))
	report("level", "after_handover", peak(track))

	-- Ardour's plug-in disable: a second track plays the same input with its
	-- polarity inverted, so the master is silent exactly when the plug-in's
	-- output equals its input.
	gain:set_value(normalised(6), NoGroup)
	local reference = new_track("Reference")
	reference:phase_control():set_phase_invert(0, true)
	reference:phase_control():set_phase_invert(1, true)
	local master = Session:master_out()
	report_inputs(reference)
	report("null", "active_at_6dB", bypass:get_value(), peak(master))
	insert:enable(false)
	report("null", "disabled", bypass:get_value(), peak(master))
	report("disabled", insert:enabled() and 1 or 0)
	insert:enable(true)
	report("null", "enabled_again", bypass:get_value(), peak(master))

	-- Values to find again after the reload.
	gain:set_value(normalised(SAVED_GAIN_DB), NoGroup)
	auto:set_value(1, NoGroup)
	bypass:set_value(1, NoGroup)
	play(0.3)
	report_inputs(track)
	report_inputs(reference)
	report("saving", decibels(gain:get_value()), auto:get_value(), bypass:get_value())
	report("saved", Session:save_state("", false, false, false))
	proc, insert, gain, auto, bypass, plugin = nil, nil, nil, nil, nil, nil
	collectgarbage()
	close_session()
	report("closed")
elseif phase == "reload" then
	start_engine()
	assert(load_session(folder, name), "cannot load the session")
	local track = Session:route_by_name("Brisko")
	local reference = Session:route_by_name("Reference")
	assert(not track:isnil() and not reference:isnil(), "the session's tracks are missing")
	local master = Session:master_out()
	report_inputs(track)
	report_inputs(reference)

	local proc = track:nth_plugin(0)
	report("reloaded", proc:isnil() and "" or proc:name())
	assert(not proc:isnil(), "the plug-in is missing")
	local insert, gain, auto, bypass = controls(proc)
	report("values", decibels(gain:get_value()), auto:get_value(), bypass:get_value())
	if not FORMAT.follows_plugin then
		report("snapshot", "reloaded", Session:save_state("reloaded", false, false, false))
	end
	report("null", "reloaded_bypassed", bypass:get_value(), peak(master))

	-- The plug-in itself holds the reloaded gain.
	auto:set_value(0, NoGroup)
	bypass:set_value(0, NoGroup)
	report("level", "reference", peak(reference))
	report("level", "reloaded_manual", peak(track))

	-- Two instances on two tracks; one removed while the transport rolls.
	local second = add_plugin(reference)
	local _, second_gain = controls(second)
	second_gain:set_value(normalised(6), NoGroup)
	report("level", "second_instance", peak(reference))
	Session:request_roll(UI)
	play(0.5)
	report("removed", reference:remove_processor(second, nil, true))
	second, second_gain = nil, nil
	collectgarbage()
	report("level", "reference_after_removal", peak(reference))
	report("level", "brisko_after_removal", peak(track))
	Session:request_stop(false, false, UI)
	sleep(0.2)
	proc, insert, gain, auto, bypass = nil, nil, nil, nil, nil
	collectgarbage()
	close_session()
	report("closed")
elseif phase == "neighbours" then
	start_engine()
	assert(create_session(folder, name, RATE), "cannot create the session")
	local ours_track, theirs_track = new_track("Brisko"), new_track("Neighbour")
	local ours = add_plugin(ours_track)
	local theirs = ARDOUR.LuaAPI.new_plugin(Session, "Neighbour", ARDOUR.PluginType.VST3, "")
	assert(not theirs:isnil(), "Ardour cannot instantiate Neighbour")
	assert(theirs_track:add_processor_by_index(theirs, 0, nil, true) == 0, "Ardour cannot add Neighbour to its track")
	report("plugins", ours:name(), theirs:name())
	report_inputs(ours_track)
	report_inputs(theirs_track)

	-- Both take their Gain (normalised over -24..+24 dB) as their first parameter.
	local _, ours_gain = controls(ours)
	local theirs_gain = theirs:to_insert():to_automatable():automation_control(
		Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 0), false)
	assert(not theirs_gain:isnil(), "Ardour shows no Gain control of Neighbour")
	report("level", "ours_at_0dB", peak(ours_track))
	report("level", "neighbour_at_its_default", peak(theirs_track))
	ours_gain:set_value(normalised(6), NoGroup)
	theirs_gain:set_value(normalised(-12), NoGroup)
	report("level", "ours_at_6dB", peak(ours_track))
	report("level", "neighbour_at_-12dB", peak(theirs_track))

	Session:request_roll(UI)
	play(0.5)
	report("removed", theirs_track:remove_processor(theirs, nil, true))
	theirs, theirs_gain = nil, nil
	collectgarbage()
	report("level", "ours_after_removal", peak(ours_track))
	report("level", "neighbour_track_after_removal", peak(theirs_track))
	Session:request_stop(false, false, UI)
	sleep(0.2)
	ours, ours_gain = nil, nil
	collectgarbage()
	close_session()
	report("closed")
else
	error("unknown phase " .. phase)
end
