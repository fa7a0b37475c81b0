/* jack_probe: a test tone and a meter on a JACK server, for the tests that
 * run the LV2 in a real LV2 host.
 *
 * Two JACK clients in one process: "<name>-tone" plays a steady 1 kHz sine
 * (the same on both of its outputs, out_1 and out_2) and "<name>-meter"
 * listens on ref_1/ref_2 (wired to the tone here) and in_1/in_2 (for the
 * host's outputs). The host sits between the two clients, so the server runs
 * tone, host and meter in that order within every cycle and the meter sees
 * the host's output of the very samples it compares them with.
 *
 * Commands on standard input, one per line; each is answered on one line of
 * standard output:
 *
 *   ports <pattern>       ports <n> <name> ...      (jack_get_ports)
 *   connect <from> <to>   connect ok|failed         (ok also when already connected)
 *   transport play|stop   transport play|stop       (the server's transport)
 *   measure <ms>          measure gain=<dB> steady=<n> exact=<n> cycles=<n>
 *
 * "measure" waits for <ms> of audio that starts after the command and
 * reports, over both channels, cycle by cycle (see measure() below): how many
 * cycles there were, in how many the host applied one steady gain and in how
 * many every output sample equals its input sample bit for bit, and the
 * steady cycles' gain in dB (-200 when there were none).
 *
 *   jack_probe <name> [level dBFS]
 *
 * The server is the one JACK_DEFAULT_SERVER names. The process callback
 * only does arithmetic and atomic stores.
 */

#include <jack/jack.h>
#include <jack/transport.h>

#include <errno.h>
#include <math.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define CYCLES 4096 /* per-cycle sums kept: about 40 s at 48 kHz with 512-frame periods */

typedef struct
{
    double outEnergy, refEnergy, cross;
    unsigned frames;
    int exact;
} CycleSums;

static jack_client_t* toneClient;
static jack_client_t* meterClient;
static jack_port_t* toneOut[2];
static jack_port_t* meterRef[2];
static jack_port_t* meterIn[2];
static double phase, phaseStep, amplitude;

static CycleSums cycles[CYCLES];
static atomic_ulong cyclesWritten;

static int playTone (jack_nframes_t frames, void* arg)
{
    (void) arg;
    float* left = jack_port_get_buffer (toneOut[0], frames);
    float* right = jack_port_get_buffer (toneOut[1], frames);

    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        left[i] = right[i] = (float) (amplitude * sin (phase));
        phase += phaseStep;

        if (phase >= 2.0 * M_PI)
            phase -= 2.0 * M_PI;
    }

    return 0;
}

static int listen (jack_nframes_t frames, void* arg)
{
    (void) arg;
    CycleSums sums = { 0.0, 0.0, 0.0, frames, 1 };

    for (int c = 0; c < 2; ++c)
    {
        const float* ref = jack_port_get_buffer (meterRef[c], frames);
        const float* in = jack_port_get_buffer (meterIn[c], frames);

        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            sums.outEnergy += (double) in[i] * in[i];
            sums.refEnergy += (double) ref[i] * ref[i];
            sums.cross += (double) in[i] * ref[i];

            if (in[i] != ref[i])
                sums.exact = 0;
        }
    }

    const unsigned long n = atomic_load_explicit (&cyclesWritten, memory_order_relaxed);
    cycles[n % CYCLES] = sums;
    atomic_store_explicit (&cyclesWritten, n + 1, memory_order_release);
    return 0;
}

static void sleepMs (int ms)
{
    struct timespec t = { ms / 1000, (long) (ms % 1000) * 1000000L };
    nanosleep (&t, NULL);
}

static int compareDoubles (const void* a, const void* b)
{
    const double x = *(const double*) a, y = *(const double*) b;
    return (x > y) - (x < y);
}

/* Over the cycles of the window: the host's gain in each cycle (output energy
 * against the tone's) and what is left of the output when it is taken as the
 * tone times that one gain. A cycle with less than -60 dB left over is steady:
 * its gain did not move and its samples are the tone's of the same cycle (a
 * cycle the host missed under load is not). The reported gain is the median
 * of the steady cycles'. */
static void measure (int ms)
{
    const jack_nframes_t rate = jack_get_sample_rate (meterClient);
    const unsigned long wanted = (unsigned long) ((double) rate * ms / 1000.0);
    unsigned long next = atomic_load_explicit (&cyclesWritten, memory_order_acquire);
    static double gains[CYCLES];
    int total = 0, steady = 0, exact = 0;
    unsigned long frames = 0;
    int idleMs = 0;

    while (frames < wanted && total < CYCLES)
    {
        const unsigned long written = atomic_load_explicit (&cyclesWritten, memory_order_acquire);

        if (written == next)
        {
            sleepMs (2);

            if ((idleMs += 2) > 5000 + ms)
                break; /* the server stopped calling us */

            continue;
        }

        if (written - next > CYCLES)
            next = written - CYCLES;

        for (; next < written && total < CYCLES; ++next)
        {
            const CycleSums* c = &cycles[next % CYCLES];
            ++total;
            frames += c->frames;
            exact += c->exact;

            if (c->refEnergy <= 0.0 || c->outEnergy <= 0.0)
                continue;

            const double g = c->cross / c->refEnergy;
            const double left = c->outEnergy - 2.0 * g * c->cross + g * g * c->refEnergy;

            if (left <= c->outEnergy * 1.0e-6)
                gains[steady++] = 10.0 * log10 (c->outEnergy / c->refEnergy);
        }
    }

    double gainDb = -200.0;

    if (steady > 0)
    {
        qsort (gains, (size_t) steady, sizeof (double), compareDoubles);
        gainDb = gains[steady / 2];
    }

    printf ("measure gain=%.4f steady=%d exact=%d cycles=%d\n", gainDb, steady, exact, total);
}

static void listPorts (const char* pattern)
{
    const char** ports = jack_get_ports (meterClient, pattern, NULL, 0);
    int n = 0;

    while (ports != NULL && ports[n] != NULL)
        ++n;

    printf ("ports %d", n);

    for (int i = 0; i < n; ++i)
        printf (" %s", ports[i]);

    printf ("\n");
    jack_free (ports);
}

static jack_client_t* openClient (const char* name, const char* role)
{
    char full[128];
    snprintf (full, sizeof (full), "%s-%s", name, role);
    jack_status_t status;
    jack_client_t* client = jack_client_open (full, JackNoStartServer | JackUseExactName, &status);

    if (client == NULL)
        fprintf (stderr, "jack_probe: cannot open the JACK client %s (status 0x%x)\n", full, (unsigned) status);

    return client;
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf (stderr, "usage: jack_probe <name> [level dBFS]\n");
        return 2;
    }

    const double levelDb = argc > 2 ? atof (argv[2]) : -20.0;
    amplitude = pow (10.0, levelDb / 20.0);

    toneClient = openClient (argv[1], "tone");
    meterClient = openClient (argv[1], "meter");

    if (toneClient == NULL || meterClient == NULL)
        return 1;

    phaseStep = 2.0 * M_PI * 1000.0 / jack_get_sample_rate (toneClient);

    static const char* const toneNames[] = { "out_1", "out_2" };
    static const char* const refNames[] = { "ref_1", "ref_2" };
    static const char* const inNames[] = { "in_1", "in_2" };

    for (int c = 0; c < 2; ++c)
    {
        toneOut[c] = jack_port_register (toneClient, toneNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        meterRef[c] = jack_port_register (meterClient, refNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        meterIn[c] = jack_port_register (meterClient, inNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

        if (toneOut[c] == NULL || meterRef[c] == NULL || meterIn[c] == NULL)
        {
            fprintf (stderr, "jack_probe: cannot register the ports\n");
            return 1;
        }
    }

    jack_set_process_callback (toneClient, playTone, NULL);
    jack_set_process_callback (meterClient, listen, NULL);

    if (jack_activate (toneClient) != 0 || jack_activate (meterClient) != 0)
    {
        fprintf (stderr, "jack_probe: cannot activate the clients\n");
        return 1;
    }

    for (int c = 0; c < 2; ++c)
        if (jack_connect (toneClient, jack_port_name (toneOut[c]), jack_port_name (meterRef[c])) != 0)
        {
            fprintf (stderr, "jack_probe: cannot wire the tone to the meter\n");
            return 1;
        }

    printf ("ready %u\n", (unsigned) jack_get_sample_rate (toneClient));
    fflush (stdout);

    char line[1024];

    while (fgets (line, sizeof (line), stdin) != NULL)
    {
        char a[512], b[512];
        int ms = 0;

        if (sscanf (line, "measure %d", &ms) == 1 && ms > 0)
            measure (ms);
        else if (sscanf (line, "ports %511s", a) == 1)
            listPorts (a);
        else if (sscanf (line, "connect %511s %511s", a, b) == 2)
        {
            const int result = jack_connect (meterClient, a, b);
            printf ("connect %s\n", result == 0 || result == EEXIST ? "ok" : "failed");
        }
        else if (strncmp (line, "transport play", 14) == 0)
        {
            jack_transport_start (meterClient);
            printf ("transport play\n");
        }
        else if (strncmp (line, "transport stop", 14) == 0)
        {
            jack_transport_stop (meterClient);
            printf ("transport stop\n");
        }
        else if (strncmp (line, "quit", 4) == 0)
            break;
        else
            printf ("unknown %s", line);

        fflush (stdout);
    }

    jack_client_close (meterClient);
    jack_client_close (toneClient);
    return 0;
}
