/* The step box's STEP/DIR output: the same coil byte stream drives step-and-direction drivers
 * (A4988, DRV8825, TMC2208/2209, on a CNC shield or loose) instead of four-coil phases.
 *
 * The program still thinks in its own steps (48 winder steps a turn, carriage steps of 1/1536
 * inch). Each nibble of the coil byte is one motor's phase pattern; a change of phase by one
 * step either way becomes that axis's share of driver pulses, worked out by the axis's ratio
 * with an error accumulator so that every turn and every inch come out exact, and DIR follows
 * the direction of the change. A step's pulses are spread evenly over its wait, within every
 * driver's timing: STEP high and low at least 2 us, DIR set at least 1 us before a STEP edge.
 *
 * Pins are the CNC shield's on an Uno: winder on X, carriage on Y, one ENABLE (active low) for
 * both drivers. ENABLE high is "coils off".
 */
#ifndef KELDRAVOST_STEP_DIR_OUTPUT_H
#define KELDRAVOST_STEP_DIR_OUTPUT_H

#include <avr/io.h>
#include <stdint.h>

#define STEP_DIR_WINDER_STEP PD2   /* D2, X STEP */
#define STEP_DIR_CARRIAGE_STEP PD3 /* D3, Y STEP */
#define STEP_DIR_WINDER_DIR PD5    /* D5, X DIR */
#define STEP_DIR_CARRIAGE_DIR PD6  /* D6, Y DIR */
#define STEP_DIR_ENABLE PB0        /* D8, ENABLE of both drivers, active low */
#define STEP_DIR_D_MASK                                                                   \
    (_BV(STEP_DIR_WINDER_STEP) | _BV(STEP_DIR_CARRIAGE_STEP) | _BV(STEP_DIR_WINDER_DIR) | \
     _BV(STEP_DIR_CARRIAGE_DIR))
#define STEP_DIR_B_MASK _BV(STEP_DIR_ENABLE)

/* The port values the step compare writes (step_box.c). In this mode the compare must leave the
 * lines as they are, so every change made here is copied into them at once. */
extern volatile uint8_t armed_portd;
extern volatile uint8_t armed_portb;

/* An axis's ratio: numerator / denominator driver pulses a program step. Usable unless an axis
 * that does not exist, a zero, or more than BOX_AXIS_PULSES_A_STEP_MAX pulses a step. Setting one
 * starts the axis afresh (where the motor stands is not known); the drivers must be off. */
uint8_t step_dir_ratio_usable(uint8_t axis, uint32_t numerator, uint32_t denominator);
uint8_t step_dir_ratio_is(uint8_t axis, uint32_t numerator, uint32_t denominator);
void step_dir_set_ratio(uint8_t axis, uint32_t numerator, uint32_t denominator);
/* ENABLE is low: the drivers hold the motors, and pulses may still be going out after a 0. */
uint8_t step_dir_drivers_on(void);
/* Both axes have a ratio. */
uint8_t step_dir_ready(void);
void step_dir_set_reversed(uint8_t axis_bits);

/* Drives the mode's lines: ENABLE high (drivers off), STEP low, DIR forward. Interrupts off. */
void step_dir_take_lines(void);
/* Where the motors are is no longer known (a new mode, a new ratio); nothing pending. */
void step_dir_forget(void);

/* Whether the coil byte follows from the last one played by at most one step on each axis; if
 * not, *axis says which axis it would skip on. */
uint8_t step_dir_follows(uint8_t coils, uint8_t* axis);
/* Works out ahead what the step with the coil byte will do, with its pulses spread over
 * span_ticks; again only if either has changed since. A step staged and not begun takes the new
 * spread. */
void step_dir_prepare(uint8_t coils, uint32_t span_ticks);
/* The prepared step is armed for `due`: its pulses are handed to the pulse interrupt now, which
 * sends the first on that tick by itself, whatever the main loop is doing then. */
void step_dir_stage(uint32_t due);
/* The step with the coil byte has played at `when`: the staged step is the program's now (one
 * never staged, played at once, has its pulses from `when`, or now). A byte of 0 disables the
 * drivers once the pulses still owed have gone out, each at its place. */
void step_dir_play(uint8_t coils, uint32_t when, uint32_t span_ticks);
/* The queue was dropped with a step staged: one that reached the lines (its compare fired) is
 * the program's now, and its pulses not out yet are owed; one that did not is forgotten. */
void step_dir_armed_ended(uint8_t played);
/* PORTB for a step with the coil byte at its moment: ENABLE low for one that moves; a 0 leaves it
 * to the pulse interrupt, which disables the drivers once the pulses owed are out. */
uint8_t step_dir_enable_for(uint8_t coils, uint8_t portb);
/* All off now: STEP low, ENABLE high, no further pulse. Pulses still owed are kept and go out
 * after the drivers are enabled again, so the motors end where the program's steps put them.
 * Interrupts off. */
void step_dir_lines_off(void);

#endif /* KELDRAVOST_STEP_DIR_OUTPUT_H */
