/* The floor of a JACK server's xruns: a client that does nothing in its callback but write
   silence, so every xrun it counts is the server's or the machine's, never its own work.
   Prints "xruns N" once a second; the soak prints it beside the program's own count. */
#include <jack/jack.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static atomic_int xruns;
static atomic_int running = 1;
static jack_port_t* port;

static int process (jack_nframes_t frames, void* arg)
{
    (void) arg;
    memset (jack_port_get_buffer (port, frames), 0, frames * sizeof (jack_default_audio_sample_t));
    return 0;
}

static int onXrun (void* arg)
{
    (void) arg;
    atomic_fetch_add (&xruns, 1);
    return 0;
}

static void onShutdown (void* arg)
{
    (void) arg;
    atomic_store (&running, 0);
}

static void onSignal (int sig)
{
    (void) sig;
    atomic_store (&running, 0);
}

int main (void)
{
    jack_status_t status;
    jack_client_t* client = jack_client_open ("xrun-floor", JackNoStartServer, &status);
    if (client == NULL)
    {
        fprintf (stderr, "no JACK server to join (status 0x%x)\n", (unsigned) status);
        return 1;
    }
    port = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, process, NULL);
    jack_set_xrun_callback (client, onXrun, NULL);
    jack_on_shutdown (client, onShutdown, NULL);
    signal (SIGINT, onSignal);
    signal (SIGTERM, onSignal);
    if (port == NULL || jack_activate (client) != 0)
    {
        fprintf (stderr, "the floor client could not start\n");
        jack_client_close (client);
        return 1;
    }
    while (atomic_load (&running))
    {
        printf ("xruns %d\n", atomic_load (&xruns));
        fflush (stdout);
        sleep (1);
    }
    jack_client_close (client);
    return 0;
}
