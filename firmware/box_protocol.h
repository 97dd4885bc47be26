/* The serial protocol between the program and the USB step box, shared word for word by the
 * box's firmware (C, avr-gcc) and the program's back end (C++), so that both ends frame, check
 * and read the same bytes.
 *
 * The link is 115200 baud, 8 data bits, no parity, one stop bit. Three kinds of byte travel on
 * it, told apart by their value alone, so a receiver finds its place again after any damage:
 *
 *   0x00          ALL OFF (host to box only): every line off at once, the queue dropped, and
 *                 no step played until the next hello. It acts wherever it arrives, also in
 *                 the middle of a frame, so a dying program (or its guard process) needs one
 *                 write of one byte. It is the byte 0, as writing 0 switches a parallel port off.
 *   0x01          KEEP ALIVE (host to box): nothing to do but show the host is there.
 *   0x80 | type   the first byte of a frame;
 *   0x40 | value  a frame's data and check characters, six bits each.
 *
 * A frame is its first byte, the data characters its type fixes the number of, and two check
 * characters holding the low 12 bits of a CRC-16 (polynomial 0x1021, start 0xFFFF) over the type
 * and the six-bit values. A frame that is cut short, has a wrong check or an unknown type is
 * refused and never acted on.
 *
 * Steps: each step frame carries a coil byte and its delay in box ticks (4 us) after the due time
 * of the step before it, so the box times every period from its own crystal however the PC's
 * wake-ups wander. A "start" step counts its delay from the moment the frame arrived instead: the
 * first step after the box ran idle. A step that reaches the head of the queue after its due time
 * plays at once, and the next counts from then: a late step is never followed by a catch-up
 * burst. The box tells the host how many steps it has played; the host never has more steps
 * sent and unplayed than the queue holds (credits), so the queue cannot overflow. Steps an
 * all-off or the watchdog dropped are not counted: a host that continues after a stop of its own
 * knows from the count which steps never reached the lines, and sends them again after its next
 * hello (protocol 2; protocol 1 counted them as played).
 *
 * Protocol 3: the status reply's late count is the steps played more than one tick after their
 * due time, for whatever reason (the host sent them too late, or the box missed a moment), so a
 * timing fault is never silent; bytes the box lost on the link are reported (BOX_ERROR_LOST), and
 * a box its own hardware watchdog reset says so (BOX_OFF_HUNG).
 *
 * Output modes (protocol 4): the box does not know what is wired to it, and the two machines it
 * can drive disagree on what a low line means (a low phase line is a coil off, a low ENABLE is a
 * driver on). So after a reset every line is an input, held by the wiring's own resistors, and
 * the box takes no step until the host has named the output mode in a machine frame (right after
 * its hello): coil phases on eight lines, or STEP/DIR pulses for step-and-direction drivers, for
 * which the host first gives each axis its ratio (driver pulses a program step, as a fraction).
 * A machine frame naming no mode gives every line back to the wiring's resistors and still
 * answers with the pulse rates, so a host that only looks (a probe) learns them without driving
 * a line.
 *
 * Sequence numbers (protocol 5): a wire that damages, drops or repeats a byte no longer halts
 * the box. Each step frame carries its number, the steps sent since the hello modulo 4096 (the
 * box's own count, so played + queued is the number it waits for next). The box takes steps in
 * that order only: a refused frame, a stray byte, a step numbered past the one it waits for, or a
 * byte its receiver lost makes it ask for the steps again from that number (BOX_RESEND) and drop
 * every later step until that one comes; a step numbered before it (a repeat) is passed over.
 * The host sends again every step from the number asked, and, since a request can be damaged on
 * its way too, also from the count a status reply shows when that is short of what it sent. So
 * no step plays twice or is skipped; one that comes after its time plays at once and the next
 * counts from it, as for any late step. Only a link that stays bad (BOX_RESEND_TRIES requests in
 * a row, BOX_RESEND_REPEAT_MS apart, without the step asked for) halts the box, lines off. A
 * damaged hello, machine or status frame is asked for the same way: the host sends its question
 * again on a request, or when its answer is overdue.
 *
 * The machine's inputs (protocol 6): a turn sensor on the coil form (D11), a wire switch on the
 * tension arm (A1) and an emergency stop (A0), each optional, on the same pins in either output
 * mode. The host names in an inputs frame which are fitted and which line level means active;
 * until then the box reads none. The box filters contact bounce itself and tells each clean edge
 * in an input report that carries the steps it had played when the edge came, so that the host
 * places a sensor pulse in the turn however far its queue runs behind the host's writing. A wire
 * switch going active cuts the lines inside the box the moment its edge is seen, and an
 * emergency stop going active does the same and holds them cut while the stop is open, whatever
 * the host sends: the box halts as after the all-off byte (its off reason says why), keeps
 * itself halted through any hello while the stop stays open, and its lines are left to the
 * wiring's resistors, so no write of a port can drive them. Status and hello replies show the
 * inputs' present state in their flags.
 */
#ifndef KELDRAVOST_BOX_PROTOCOL_H
#define KELDRAVOST_BOX_PROTOCOL_H

#include <stdint.h>

/* C casts are the only casts C has; the program's C++ build reads this header as well. */
#if defined(__cplusplus)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif

#define BOX_PROTOCOL_VERSION 6
#define BOX_FIRMWARE_MAJOR 1
#define BOX_FIRMWARE_MINOR 6

#define BOX_BAUD 115200UL
#define BOX_TICK_US 4
#define BOX_QUEUE_CAPACITY 64
/* The box switches every line off after this long without a byte from the host while any line
 * is on or a step is queued. The host sends at least every BOX_KEEPALIVE_MS while it waits. */
#ifndef BOX_WATCHDOG_MS
#define BOX_WATCHDOG_MS 200
#endif
#define BOX_KEEPALIVE_MS 50
/* The largest delay one step frame carries (22 bits of ticks, about 16.8 s); the host splits a
 * longer wait into repeats of the byte already on the lines. */
#define BOX_MAX_DELAY_TICKS 0x3FFFFFUL
/* A lost step is asked for again at most this often while later frames keep coming without it,
 * and the box gives the link up after this many requests in a row. */
#define BOX_RESEND_REPEAT_MS 10
#define BOX_RESEND_TRIES 8

#define BOX_ALL_OFF 0x00
#define BOX_KEEP_ALIVE 0x01
#define BOX_FRAME_START 0x80
#define BOX_CHAR 0x40

/* Host to box. */
#define BOX_HELLO 0x01      /* 1 char: the protocol version the host speaks */
/* 7 chars: coil byte, delay after the previous step's due time, the step's number */
#define BOX_STEP 0x02
#define BOX_STEP_START 0x03 /* 7 chars: the same, the delay after this frame's arrival */
#define BOX_STATUS 0x04     /* 0 chars: asks for a status reply */
#define BOX_MACHINE 0x05    /* 2 chars: output mode, reversed axes (bit 0 winder, 1 carriage) */
#define BOX_AXIS 0x06       /* 10 chars: axis, pulses a step as numerator and denominator */
/* 2 chars: the inputs fitted, and those active when their line is high (BOX_INPUT_* bits) */
#define BOX_INPUTS 0x07

/* Box to host. */
#define BOX_HELLO_REPLY 0x11  /* 10 chars, see box_hello_reply */
#define BOX_STATUS_REPLY 0x12 /* 8 chars: flags, off reason, played, queued, late (12 bits each) */
#define BOX_PLAYED 0x13       /* 2 chars: steps played, modulo 4096 (a drop is no play) */
#define BOX_ERROR 0x14        /* 2 chars: error code, detail */
#define BOX_LINES_OFF 0x15    /* 3 chars: why the box switched its lines off, silence in ms */
/* 5 chars: output mode, then the pulse rates one axis and both axes keep (12 bits each, in
 * hundreds a second) */
#define BOX_MACHINE_REPLY 0x16
/* 2 chars: the number of the step to send again from (12 bits); sent twice in a row, so that one
 * damaged copy costs nothing. A host takes copies for one number closer than half the repeat
 * interval as one request. */
#define BOX_RESEND 0x17
/* 4 chars: the inputs fitted and active-high as the box took them, those active now, and the
 * number of the next input report (modulo 64) */
#define BOX_INPUTS_REPLY 0x18
/* 7 chars: what happened (BOX_EDGE_*), the report's number (modulo 64, one more for each), the
 * steps played when the edge came (modulo 4096, counted as BOX_PLAYED counts them), and how
 * long ago the edge came when the report was made, in ticks (18 bits, at most 0x3FFFF) */
#define BOX_INPUT_REPORT 0x19

#define BOX_MAX_CHARS 10

/* Why the lines went off by the box's own decision (status replies, lines-off notices). */
#define BOX_OFF_NONE 0
#define BOX_OFF_RESET 1     /* power-up or reset */
#define BOX_OFF_ALL_OFF 2   /* the all-off command */
#define BOX_OFF_WATCHDOG 3  /* the host fell silent */
#define BOX_OFF_BAD_FRAME 4 /* the link stayed bad, or the host broke the protocol */
#define BOX_OFF_HUNG 5      /* its program hung, and the chip's own watchdog reset it */
#define BOX_OFF_WIRE_BREAK 6     /* the wire switch went active: the wire broke or went slack */
#define BOX_OFF_EMERGENCY_STOP 7 /* the emergency stop opened */

/* Error codes (BOX_ERROR). */
#define BOX_ERROR_CHECK 1      /* wrong check characters; detail: the frame's type */
#define BOX_ERROR_CUT_SHORT 2  /* a frame ended before its last character; detail: its type */
#define BOX_ERROR_UNKNOWN 3    /* no such frame type; detail: the type */
#define BOX_ERROR_QUEUE_FULL 4 /* a step arrived with every queue slot taken */
#define BOX_ERROR_HALTED 5     /* a step arrived after all-off, watchdog or a refused frame */
#define BOX_ERROR_VERSION 6    /* hello with another protocol version; detail: that version */
#define BOX_ERROR_STRAY 7      /* a byte outside any frame; detail: its low six bits */
#define BOX_ERROR_LOST 8       /* bytes lost or damaged on the way in; detail: BOX_LOST_* bits */
#define BOX_ERROR_NO_MODE 9    /* a step arrived before the host named the output mode */
#define BOX_ERROR_PHASE 10     /* a phase change that is not one step either way; detail: axis */
#define BOX_ERROR_MACHINE 11  /* a machine or axis frame the box cannot use; detail: axis or 0x3F */
#define BOX_ERROR_LINK_BAD 12 /* the step asked for never came intact: the box has halted */
#define BOX_ERROR_STOPPED 13  /* a step arrived while the emergency stop was open */

/* What the receiver saw go wrong (BOX_ERROR_LOST's detail): the first two are the ATmega328P's
 * own status bits (FE0, DOR0), so its receive interrupt keeps them as they come. */
#define BOX_LOST_RING_FULL 0x01 /* the receive ring was full, and the byte was refused */
#define BOX_LOST_OVERRUN 0x08   /* a byte came before the one before it was read */
#define BOX_LOST_FRAMING 0x10   /* a byte without its stop bit: wrong speed, or noise */

/* Output modes (BOX_MACHINE). */
#define BOX_MODE_NONE 0     /* not named yet, or given back: every line an input */
#define BOX_MODE_PHASES 1   /* the coil byte on the eight lines */
#define BOX_MODE_STEP_DIR 2 /* STEP/DIR pulses; ENABLE high is coils off */

/* Axes of the STEP/DIR mode, and how far one axis frame's fraction may go. */
#define BOX_AXIS_WINDER 0
#define BOX_AXIS_CARRIAGE 1
#define BOX_AXIS_NUMERATOR_MAX 0x3FFFFFFFUL  /* 30 bits, five characters */
#define BOX_AXIS_DENOMINATOR_MAX 0xFFFFFFUL  /* 24 bits, four characters */
#define BOX_AXIS_PULSES_A_STEP_MAX 4095      /* whole pulses one program step may need */

/* The pulse rates the box keeps within the drivers' timing, in pulses a second, told to the host
 * in the machine reply (in hundreds): one axis alone, and both together. The box never spreads a
 * step's pulses faster than these. The simulated chip holds about 63,000 on one axis and 70,000
 * together (bench/step_dir_pulse_rate.cpp, each pulse some 130 cycles of its interrupt); these
 * leave room for the link's bytes and the main loop. */
#define BOX_PULSE_RATE_ONE_AXIS 60000UL
#define BOX_PULSE_RATE_BOTH_AXES 70000UL

/* Status flags (status and hello replies). */
#define BOX_FLAG_NO_MACHINE 0x01 /* the status line is high: no powered machine pulls it low */
#define BOX_FLAG_LINES_ON 0x02   /* some output line is on */
#define BOX_FLAG_HALTED 0x04     /* steps are refused until the next hello */
#define BOX_FLAG_SENSOR_ACTIVE 0x08 /* the turn sensor sees its magnet now (debounced) */
#define BOX_FLAG_WIRE_SLACK 0x10    /* the wire switch says slack or broken now */
#define BOX_FLAG_STOP_OPEN 0x20     /* the emergency stop is open: the lines are held off */

/* The inputs (BOX_INPUTS, BOX_INPUTS_REPLY), one bit each. */
#define BOX_INPUT_TURN_SENSOR 0x01    /* D11 (PB3), the CNC shield's Z end-stop header */
#define BOX_INPUT_WIRE_SWITCH 0x02    /* A1 (PC1), the shield's Hold header */
#define BOX_INPUT_EMERGENCY_STOP 0x04 /* A0 (PC0), the shield's Abort header */
#define BOX_INPUT_ALL 0x07

/* What an input report tells (BOX_INPUT_REPORT). */
#define BOX_EDGE_TURN_PULSE 1     /* the turn sensor went active */
#define BOX_EDGE_WIRE_BREAK 2     /* the wire switch went active; the box cut its lines */
#define BOX_EDGE_WIRE_RESTORED 3  /* the wire switch went inactive again */
#define BOX_EDGE_STOP_OPENED 4    /* the emergency stop opened; the box cut its lines */
#define BOX_EDGE_STOP_CLOSED 5    /* the emergency stop closed again */
/* More edges came than the box could keep before it could tell them: those after this one's
 * steps were dropped (the host cannot know what the machine did meanwhile). */
#define BOX_EDGE_LOST 6

/* A level must stand this long before the box takes it as the input's new state, in ticks
 * (200 us): far inside one step at the fastest delay (1 ms), far beyond a contact's bounce
 * gaps. A wire switch or emergency stop going active is taken at its first edge (the lines are
 * cut at once); only its way back is filtered. */
#define BOX_DEBOUNCE_TICKS 50
/* The longest the box takes from a wire switch's or an emergency stop's edge to every line off,
 * in either output mode, whatever it is doing then (bench/box_input_latency.cpp measures it:
 * about 10 us as a rule, up to 36 us in the STEP/DIR mode for an edge that comes while a pulse
 * goes out or a step is played with interrupts off). */
#define BOX_CUT_LATENCY_MAX_US 50
#define BOX_REPORT_AGE_MAX 0x3FFFFUL

/* Data characters a frame of this type carries, or -1 for no such type. */
static inline int box_frame_chars(uint8_t type) {
    switch (type) {
        case BOX_HELLO:
            return 1;
        case BOX_STEP:
        case BOX_STEP_START:
            return 7;
        case BOX_STATUS:
            return 0;
        case BOX_MACHINE:
            return 2;
        case BOX_AXIS:
            return 10;
        case BOX_MACHINE_REPLY:
            return 5;
        case BOX_HELLO_REPLY:
            return 10;
        case BOX_STATUS_REPLY:
            return 8;
        case BOX_PLAYED:
        case BOX_ERROR:
        case BOX_RESEND:
            return 2;
        case BOX_LINES_OFF:
            return 3;
        case BOX_INPUTS:
            return 2;
        case BOX_INPUTS_REPLY:
            return 4;
        case BOX_INPUT_REPORT:
            return 7;
        default:
            return -1;
    }
}

static inline uint16_t box_crc_update(uint16_t crc, uint8_t value) {
    crc ^= (uint16_t)((uint16_t)value << 8);
    for (uint8_t bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000u) ? (uint16_t)((crc << 1) ^ 0x1021u) : (uint16_t)(crc << 1);
    }
    return crc;
}

static inline uint16_t box_frame_check(uint8_t type, const uint8_t* values, uint8_t count) {
    uint16_t crc = box_crc_update(0xFFFFu, type);
    for (uint8_t i = 0; i < count; ++i) {
        crc = box_crc_update(crc, values[i]);
    }
    return (uint16_t)(crc & 0x0FFFu);
}

/* Writes the frame of type with the six-bit values into out (room for BOX_MAX_CHARS + 3 bytes);
 * returns its length. No frame carries more than BOX_MAX_CHARS values, so no more are taken:
 * out is never written past its room, whatever count a caller passes. */
static inline uint8_t box_encode_frame(uint8_t type, const uint8_t* values, uint8_t count,
                                       uint8_t* out) {
    if (count > BOX_MAX_CHARS) {
        count = BOX_MAX_CHARS;
    }
    uint8_t n = 0;
    out[n++] = (uint8_t)(BOX_FRAME_START | type);
    for (uint8_t i = 0; i < count; ++i) {
        out[n++] = (uint8_t)(BOX_CHAR | (values[i] & 0x3F));
    }
    const uint16_t check = box_frame_check(type, values, count);
    out[n++] = (uint8_t)(BOX_CHAR | (check & 0x3F));
    out[n++] = (uint8_t)(BOX_CHAR | ((check >> 6) & 0x3F));
    return n;
}

/* A 12-bit number in two characters, low first. */
static inline void box_pack12(uint16_t number, uint8_t* values) {
    values[0] = (uint8_t)(number & 0x3F);
    values[1] = (uint8_t)((number >> 6) & 0x3F);
}

static inline uint16_t box_unpack12(const uint8_t* values) {
    return (uint16_t)(values[0] | (values[1] << 6));
}

#define BOX_STEP_CHARS 7

/* A step's coil byte, delay and number (modulo 4096) in its seven characters, and back. */
static inline void box_pack_step(uint8_t coils, uint32_t delay_ticks, uint16_t number,
                                 uint8_t* values) {
    values[0] = (uint8_t)(coils & 0x3F);
    values[1] = (uint8_t)((coils >> 6) | ((delay_ticks & 0x0F) << 2));
    values[2] = (uint8_t)((delay_ticks >> 4) & 0x3F);
    values[3] = (uint8_t)((delay_ticks >> 10) & 0x3F);
    values[4] = (uint8_t)((delay_ticks >> 16) & 0x3F);
    box_pack12(number, &values[5]);
}

static inline uint16_t box_step_number(const uint8_t* values) {
    return box_unpack12(&values[5]);
}

/* Half the numbers lie ahead of the one awaited, half behind it: a step lost on the way shows as
 * a number ahead, a repeat of one already taken as one behind. */
#define BOX_NUMBERS_AHEAD 2048u

static inline uint8_t box_number_is_behind(uint16_t number, uint16_t awaited) {
    return ((uint16_t)(number - awaited) & 0x0FFFu) >= BOX_NUMBERS_AHEAD;
}

static inline uint8_t box_step_coils(const uint8_t* values) {
    return (uint8_t)(values[0] | ((values[1] & 0x03) << 6));
}

static inline uint32_t box_step_delay(const uint8_t* values) {
    return (uint32_t)(values[1] >> 2) | ((uint32_t)values[2] << 4) | ((uint32_t)values[3] << 10) |
           ((uint32_t)values[4] << 16);
}

/* An axis frame's values: axis, numerator (five characters), denominator (four), low first. */
static inline void box_pack_axis(uint8_t axis, uint32_t numerator, uint32_t denominator,
                                 uint8_t* values) {
    values[0] = axis;
    for (uint8_t i = 0; i < 5; ++i) {
        values[1 + i] = (uint8_t)((numerator >> (6 * i)) & 0x3F);
    }
    for (uint8_t i = 0; i < 4; ++i) {
        values[6 + i] = (uint8_t)((denominator >> (6 * i)) & 0x3F);
    }
}

static inline uint32_t box_axis_numerator(const uint8_t* values) {
    uint32_t number = 0;
    for (uint8_t i = 5; i > 0; --i) {
        number = (number << 6) | values[i];
    }
    return number;
}

static inline uint32_t box_axis_denominator(const uint8_t* values) {
    uint32_t number = 0;
    for (uint8_t i = 9; i > 5; --i) {
        number = (number << 6) | values[i];
    }
    return number;
}

/* An input report's values: what happened, the report's number, the steps played at the edge,
 * and the edge's age in ticks when the report was made (at most BOX_REPORT_AGE_MAX). */
static inline void box_pack_input_report(uint8_t edge, uint8_t number, uint16_t steps_played,
                                         uint32_t age_ticks, uint8_t* values) {
    if (age_ticks > BOX_REPORT_AGE_MAX) {
        age_ticks = BOX_REPORT_AGE_MAX;
    }
    values[0] = (uint8_t)(edge & 0x3F);
    values[1] = (uint8_t)(number & 0x3F);
    box_pack12(steps_played, &values[2]);
    values[4] = (uint8_t)(age_ticks & 0x3F);
    values[5] = (uint8_t)((age_ticks >> 6) & 0x3F);
    values[6] = (uint8_t)((age_ticks >> 12) & 0x3F);
}

static inline uint32_t box_input_report_age(const uint8_t* values) {
    return (uint32_t)values[4] | ((uint32_t)values[5] << 6) | ((uint32_t)values[6] << 12);
}

/* Reassembles frames from a byte stream, at either end. */
struct box_reader {
    uint8_t type;
    int8_t expected; /* data characters still awaited, -1 outside a frame */
    uint8_t count;
    uint8_t check_count;
    uint8_t values[BOX_MAX_CHARS];
    uint8_t check[2];
};

enum box_read_result {
    BOX_READ_MORE,   /* nothing complete yet */
    BOX_READ_FRAME,  /* a checked frame: type, values, count */
    BOX_READ_ERROR,  /* a refused frame or stray byte: *error_code, *detail */
    BOX_READ_SINGLE, /* a one-byte command below 0x40 (*detail is the byte) */
};

static inline void box_reader_reset(struct box_reader* reader) {
    reader->expected = -1;
    reader->count = 0;
    reader->check_count = 0;
}

/* Feeds one byte. A frame start while another frame is open refuses the open one (cut short)
 * and begins the new one. The all-off byte also drops a frame it cuts: whatever the host sends
 * after an emergency stop starts afresh. */
static inline enum box_read_result box_reader_feed(struct box_reader* reader, uint8_t byte,
                                                   uint8_t* error_code, uint8_t* detail) {
    if (byte & BOX_FRAME_START) {
        const uint8_t was_open = reader->expected >= 0 || reader->check_count > 0;
        const uint8_t open_type = reader->type;
        const uint8_t type = (uint8_t)(byte & 0x7F);
        const int chars = box_frame_chars(type);
        box_reader_reset(reader);
        reader->type = type;
        if (was_open) {
            /* The new frame is kept: only the one it cut is refused. */
            reader->expected = (int8_t)chars;
            *error_code = BOX_ERROR_CUT_SHORT;
            *detail = open_type;
            if (chars < 0) {
                reader->expected = -1;
            }
            return BOX_READ_ERROR;
        }
        if (chars < 0) {
            *error_code = BOX_ERROR_UNKNOWN;
            *detail = type;
            return BOX_READ_ERROR;
        }
        reader->expected = (int8_t)chars;
        return BOX_READ_MORE;
    }
    if (!(byte & BOX_CHAR)) {
        if (byte == BOX_ALL_OFF) {
            box_reader_reset(reader);
        }
        *detail = byte;
        return BOX_READ_SINGLE;
    }
    if (reader->expected < 0) {
        *error_code = BOX_ERROR_STRAY;
        *detail = (uint8_t)(byte & 0x3F);
        return BOX_READ_ERROR;
    }
    const uint8_t value = (uint8_t)(byte & 0x3F);
    if (reader->expected > 0) {
        reader->values[reader->count++] = value;
        --reader->expected;
        if (reader->expected == 0) {
            reader->check_count = 0;
            reader->expected = 0;
        }
        return BOX_READ_MORE;
    }
    reader->check[reader->check_count++] = value;
    if (reader->check_count < 2) {
        return BOX_READ_MORE;
    }
    const uint16_t received = box_unpack12(reader->check);
    const uint8_t type = reader->type;
    const uint8_t count = reader->count;
    reader->expected = -1;
    reader->check_count = 0;
    if (received != box_frame_check(type, reader->values, count)) {
        *error_code = BOX_ERROR_CHECK;
        *detail = type;
        return BOX_READ_ERROR;
    }
    return BOX_READ_FRAME;
}

#if defined(__cplusplus)
#pragma GCC diagnostic pop
#endif

#endif /* KELDRAVOST_BOX_PROTOCOL_H */
