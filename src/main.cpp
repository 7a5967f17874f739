/*
 * Runs the host on GTK, building its context from the embedded page table.
 */
#include <app_context.h>
#include "gtk/gtk_backend.h"

#include "host_env.h"
#include "startup.h"

int main() {
    host_main(shell::gtk::make_backend(), default_host_env(),
              [] { return build_app_context(embedded_page_table()); });
}
