// The tempo of a mix, from the mono 16-bit WAV that the program's "MIX_STEMS_FOR_BPM" writes:
// the rise of the level every 5 ms, and the beat period at which that rise repeats best
// (autocorrelation over 60 to 200 bpm), folded into 70 to 180 bpm.
(function (global) {
  'use strict';

  var FPS = 200;

  function samplesOf(buffer) {
    var v = new DataView(buffer);
    if (v.byteLength < 44 || v.getUint32(0, false) !== 0x52494646 || v.getUint32(8, false) !== 0x57415645) return null;
    var rate = 0, channels = 0, bits = 0;
    for (var at = 12; at + 8 <= v.byteLength;) {
      var id = v.getUint32(at, false), size = v.getUint32(at + 4, true), body = at + 8;
      if (id === 0x666d7420) { channels = v.getUint16(body + 2, true); rate = v.getUint32(body + 4, true); bits = v.getUint16(body + 14, true); }
      else if (id === 0x64617461) {
        if (bits !== 16 || !channels || !rate) return null;
        var frames = Math.floor(Math.min(size, v.byteLength - body) / (2 * channels));
        var out = new Float32Array(frames);
        for (var i = 0; i < frames; ++i) out[i] = v.getInt16(body + i * 2 * channels, true) / 32768;
        return { rate: rate, samples: out };
      }
      at = body + size + (size & 1);
    }
    return null;
  }

  function fromWav(buffer) {
    var audio = samplesOf(buffer);
    if (!audio || audio.samples.length < audio.rate * 2) return 0;
    var hop = Math.max(1, Math.round(audio.rate / FPS)), n = Math.floor(audio.samples.length / hop);
    var rise = new Float32Array(n), last = 0;
    for (var f = 0; f < n; ++f) {
      var e = 0;
      for (var k = f * hop; k < (f + 1) * hop; ++k) e += audio.samples[k] * audio.samples[k];
      var level = Math.log(1 + 1000 * e / hop);
      rise[f] = Math.max(0, level - last);
      last = level;
    }
    var low = Math.floor(FPS * 60 / 200), high = Math.ceil(FPS * 60 / 60), score = [];
    for (var lag = low - 1; lag <= high + 1; ++lag) {
      var s = 0;
      for (var j = lag; j < n; ++j) s += rise[j] * rise[j - lag];
      score[lag] = s / (n - lag);
    }
    var best = low;
    for (lag = low; lag <= high; ++lag) if (score[lag] > score[best]) best = lag;
    // Between the frames: the top of the parabola through the best lag and its neighbours.
    var a = score[best - 1], b = score[best], c = score[best + 1], d = a - 2 * b + c;
    var period = best + (d < 0 ? 0.5 * (a - c) / d : 0);
    var bpm = 60 * FPS / period;
    while (bpm < 70) bpm *= 2;
    while (bpm > 180) bpm /= 2;
    return Math.round(bpm * 10) / 10;
  }

  global.TempoEstimate = { fromWav: fromWav };
})(window);
