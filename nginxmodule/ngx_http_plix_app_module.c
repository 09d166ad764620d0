/*
 * Plix's app-server upstreams: nginx connects to the user's app itself and checks, on every new connection and
 * before a byte goes to it, that the kernel's owner of the socket that accepted it is this user (or root). Another
 * account can hold an app's loopback port in the moment the app listens again; such a listener gets nothing, and
 * the connection counts as a failed connect (502).
 *
 *     upstream plix_app_site {
 *         server 127.0.0.1:9;
 *         keepalive 8;
 *         plix_app_port "<state folder>/site.running";
 *     }
 *
 * The server line gives the app's address; the port is read from the file (its decimal digits) for each new
 * connection, so a restarted app on another port is reached without a reload; no file means the app does not run.
 * The directive comes after keepalive: a kept connection was checked when it was made.
 *
 * An answer that comes in pieces (PHP's built-in server writes each part of a page as it goes, then closes) goes to
 * the client in one write with its end, where unbuffered proxying wrote each piece and then the end: its pieces are
 * held, up to 4 KB and for 5 ms at most, so that a stream still reaches the browser as it is sent, 5 ms later at
 * most.
 *
 * $plix_app_log_due, for an access log's "if=": "1" for the first request a worker sends to such an upstream in
 * each second and for every request that went anywhere else, empty for the rest. Plix reads a site's log only for
 * when it was last written, which a line a second tells as well as a line a request.
 */
#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

typedef struct {
    ngx_str_t                        port_file;
    ngx_http_upstream_init_pt        original_init_upstream;
    ngx_http_upstream_init_peer_pt   original_init_peer;
    /* The one server's address, whose port is set to the app's for each new connection: keepalive finds the
     * connections it keeps by this address too. */
    struct sockaddr                 *target;
    socklen_t                        target_length;
    /* Its name in the logs and $upstream_addr, the port written in. */
    ngx_str_t                       *target_name;
    /* The port file as this worker read it last. */
    in_port_t                        read_port;
    ino_t                            read_inode;
    dev_t                            read_device;
    struct timespec                  read_changed;
    /* The second this worker last logged a request to the upstream. */
    time_t                           logged_at;
} ngx_http_plix_app_srv_conf_t;

typedef struct {
    ngx_http_plix_app_srv_conf_t    *conf;
    /* The address this request's new connection was made to: the server's may change with the port before the
     * connection is checked. */
    ngx_sockaddr_t                   connected;
    void                            *data;
    ngx_event_get_peer_pt            original_get;
    ngx_event_free_peer_pt           original_free;
#if (NGX_HTTP_SSL)
    ngx_event_set_peer_session_pt    original_set_session;
    ngx_event_save_peer_session_pt   original_save_session;
#endif
} ngx_http_plix_app_peer_data_t;

/* What is held of an answer's pieces, per request. */
typedef struct {
    ngx_http_request_t              *request;
    /* Sends what is held when no more came in time. */
    ngx_event_t                      timer;
    /* A copy of the pieces; once passed on, in use until the client took it. */
    ngx_buf_t                       *held;
    ngx_buf_t                        flush;
    ngx_chain_t                      link;
    /* Something is held: pieces, or only the flush that would have sent the header alone. */
    unsigned                         holding:1;
    unsigned                         holding_pieces:1;
} ngx_http_plix_app_ctx_t;

/* What a request may hold, and for how long: longer than the kernel's tick, so that a worker that sleeps with
 * something held does not set the processor's timer for it (in a virtual machine, a costly exit each time). */
#define NGX_HTTP_PLIX_APP_HOLD_SIZE  4096
#define NGX_HTTP_PLIX_APP_HOLD_MSEC  5

static char *ngx_http_plix_app_port(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static ngx_int_t ngx_http_plix_app_add_variables(ngx_conf_t *cf);
static ngx_int_t ngx_http_plix_app_init(ngx_conf_t *cf);
static void *ngx_http_plix_app_create_srv_conf(ngx_conf_t *cf);
static ngx_int_t ngx_http_plix_app_init_process(ngx_cycle_t *cycle);
static void ngx_http_plix_app_exit_process(ngx_cycle_t *cycle);

static ngx_command_t ngx_http_plix_app_commands[] = {
    { ngx_string("plix_app_port"),
      NGX_HTTP_UPS_CONF|NGX_CONF_TAKE1,
      ngx_http_plix_app_port,
      NGX_HTTP_SRV_CONF_OFFSET,
      0,
      NULL },
      ngx_null_command
};

static ngx_http_module_t ngx_http_plix_app_module_ctx = {
    ngx_http_plix_app_add_variables,       /* preconfiguration */
    ngx_http_plix_app_init,                /* postconfiguration */
    NULL,                                  /* create main configuration */
    NULL,                                  /* init main configuration */
    ngx_http_plix_app_create_srv_conf,     /* create server configuration */
    NULL,                                  /* merge server configuration */
    NULL,                                  /* create location configuration */
    NULL                                   /* merge location configuration */
};

ngx_module_t ngx_http_plix_app_module = {
    NGX_MODULE_V1,
    &ngx_http_plix_app_module_ctx,         /* module context */
    ngx_http_plix_app_commands,            /* module directives */
    NGX_HTTP_MODULE,                       /* module type */
    NULL,                                  /* init master */
    NULL,                                  /* init module */
    ngx_http_plix_app_init_process,        /* init process */
    NULL,                                  /* init thread */
    NULL,                                  /* exit thread */
    ngx_http_plix_app_exit_process,        /* exit process */
    NULL,                                  /* exit master */
    NGX_MODULE_V1_PADDING
};

/* One netlink socket for the worker's life, asked about each new connection; its user is the worker's. */
static int       ngx_http_plix_app_diag = -1;
static uint32_t  ngx_http_plix_app_sequence;
static uid_t     ngx_http_plix_app_user;

static ngx_int_t
ngx_http_plix_app_init_process(ngx_cycle_t *cycle)
{
    ngx_http_plix_app_user = geteuid();
    return NGX_OK;
}

static void
ngx_http_plix_app_exit_process(ngx_cycle_t *cycle)
{
    if (ngx_http_plix_app_diag >= 0) {
        close(ngx_http_plix_app_diag);
        ngx_http_plix_app_diag = -1;
    }
}

typedef struct {
    struct nlmsghdr          header;
    struct inet_diag_req_v2  request;
} ngx_http_plix_app_diag_request_t;

static ngx_int_t
ngx_http_plix_app_fill(struct sockaddr *address, __be16 *port, __be32 words[4])
{
    if (address->sa_family == AF_INET) {
        struct sockaddr_in *v4 = (struct sockaddr_in *) address;
        *port = v4->sin_port;
        ngx_memcpy(&words[0], &v4->sin_addr, sizeof(v4->sin_addr));
        return NGX_OK;
    }
    if (address->sa_family == AF_INET6) {
        struct sockaddr_in6 *v6 = (struct sockaddr_in6 *) address;
        *port = v6->sin6_port;
        ngx_memcpy(words, &v6->sin6_addr, sizeof(v6->sin6_addr));
        return NGX_OK;
    }
    return NGX_ERROR;
}

/*
 * The uid owning the socket at the other end of the connection (the accepted end of the app's listener, whose
 * owner it has). NGX_AGAIN: the kernel still sets that end up (or closes it), and knows no owner for it yet;
 * NGX_DECLINED: it knows no such socket; NGX_ERROR: it could not be asked.
 */
static ngx_int_t
ngx_http_plix_app_owner(ngx_connection_t *c, struct sockaddr *remote, uid_t *owner)
{
    ngx_http_plix_app_diag_request_t   message;
    struct sockaddr_nl                 kernel;
    struct sockaddr_storage            local;
    socklen_t                          size;
    struct nlmsghdr                   *header;
    struct inet_diag_msg              *found;
    ssize_t                            n;
    uint32_t                           sequence;
    struct timeval                     limit;
    char                               reply[8192] __attribute__((aligned(8)));

    /* The connection is made (nginx saw it writable, or connect() said so): its peer is the address it was made
     * to, and the kernel's table below is asked about that exact pair. */
    size = sizeof(local);
    if (getsockname(c->fd, (struct sockaddr *) &local, &size) != 0) {
        return NGX_ERROR;
    }
    if (local.ss_family != remote->sa_family) {
        return NGX_ERROR;
    }

    if (ngx_http_plix_app_diag < 0) {
        ngx_http_plix_app_diag = socket(AF_NETLINK, SOCK_DGRAM|SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (ngx_http_plix_app_diag < 0) {
            return NGX_ERROR;
        }
        /* The kernel answers while it takes the request; a missing answer must not hold the worker. */
        limit.tv_sec = 1;
        limit.tv_usec = 0;
        (void) setsockopt(ngx_http_plix_app_diag, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }

    ngx_memzero(&message, sizeof(message));
    sequence = ++ngx_http_plix_app_sequence;
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = (__u8) local.ss_family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    /* The socket asked about is the other end: its own end is our peer, its peer our end. */
    if (ngx_http_plix_app_fill(remote, &message.request.id.idiag_sport,
                               message.request.id.idiag_src) != NGX_OK
        || ngx_http_plix_app_fill((struct sockaddr *) &local, &message.request.id.idiag_dport,
                                  message.request.id.idiag_dst) != NGX_OK)
    {
        return NGX_ERROR;
    }
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    ngx_memzero(&kernel, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    if (sendto(ngx_http_plix_app_diag, &message, sizeof(message), 0, (struct sockaddr *) &kernel,
               sizeof(kernel)) < 0)
    {
        return NGX_ERROR;
    }

    for ( ;; ) {
        n = recv(ngx_http_plix_app_diag, reply, sizeof(reply), 0);
        if (n < 0 && ngx_errno == NGX_EINTR) {
            continue;
        }
        if (n < 0) {
            /* The socket may hold a late answer now: the next question gets a socket of its own. */
            close(ngx_http_plix_app_diag);
            ngx_http_plix_app_diag = -1;
            return NGX_ERROR;
        }
        for (header = (struct nlmsghdr *) reply; NLMSG_OK(header, (size_t) n); header = NLMSG_NEXT(header, n)) {
            if (header->nlmsg_seq != sequence) {
                continue;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                return NGX_DECLINED;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY
                || header->nlmsg_len < NLMSG_LENGTH(sizeof(struct inet_diag_msg)))
            {
                return NGX_DECLINED;
            }
            found = NLMSG_DATA(header);
            /* A handshake still under way and a closed end are kept without their socket: no owner. An end
             * not yet accepted is ESTABLISHED and its listener's. */
            if (found->idiag_state == TCP_SYN_RECV || found->idiag_state == TCP_TIME_WAIT
                || (found->idiag_state == TCP_FIN_WAIT2 && found->idiag_uid == 0 && found->idiag_inode == 0))
            {
                return NGX_AGAIN;
            }
            *owner = found->idiag_uid;
            return NGX_OK;
        }
    }
}

/* NGX_OK when the listener that took the connection is this user's or root's; anything else is logged. */
static ngx_int_t
ngx_http_plix_app_check(ngx_connection_t *c, struct sockaddr *remote)
{
    ngx_int_t   rc;
    ngx_uint_t  attempt;
    uid_t       owner;

    owner = 0;
    /* The other end of a fresh loopback connection is set up almost always by the time ours is; otherwise the
     * listener's queue completes it within microseconds. */
    for (attempt = 0; ; attempt++) {
        rc = ngx_http_plix_app_owner(c, remote, &owner);
        if (rc != NGX_AGAIN || attempt == 20) {
            break;
        }
        usleep(100);
    }

    if (rc == NGX_OK && (owner == ngx_http_plix_app_user || owner == 0)) {
        return NGX_OK;
    }

    if (rc == NGX_OK) {
        ngx_log_error(NGX_LOG_ERR, c->log, 0,
                      "the app's port is held by another account (uid %d): nothing was sent to it",
                      (int) owner);
    } else {
        ngx_log_error(NGX_LOG_ERR, c->log, 0,
                      "the owner of the app's listener could not be checked: nothing was sent to it");
    }
    return NGX_ERROR;
}

/*
 * A connection nginx finished only after our get returned: checked before its first bytes. Until then the
 * connection is the upstream's, whose request (c->data) holds our peer data.
 */
static ngx_chain_t *
ngx_http_plix_app_checked_send_chain(ngx_connection_t *c, ngx_chain_t *in, off_t limit)
{
    ngx_http_request_t             *r = c->data;
    ngx_http_plix_app_peer_data_t  *pd = r->upstream->peer.data;

    if (ngx_http_plix_app_check(c, &pd->connected.sockaddr) != NGX_OK) {
        return NGX_CHAIN_ERROR;
    }
    c->send_chain = ngx_send_chain;
    return c->send_chain(c, in, limit);
}

/* What ngx_event_connect_peer asks once our get has chosen the peer. */
static ngx_int_t
ngx_http_plix_app_chosen(ngx_peer_connection_t *pc, void *data)
{
    return NGX_OK;
}

/*
 * The app's port from the file, or 0 when there is none. Plix replaces the file whole (a new inode) whenever the
 * port changes: a file the worker has read already is known by its status, one system call where reading it again
 * would take three.
 */
static in_port_t
ngx_http_plix_app_current_port(ngx_http_plix_app_srv_conf_t *conf, ngx_log_t *log)
{
    ngx_fd_t         fd;
    ssize_t          n;
    u_char           digits[16];
    ngx_int_t        port;
    ngx_file_info_t  fi;

    if (ngx_file_info(conf->port_file.data, &fi) == NGX_FILE_ERROR) {
        conf->read_port = 0;
        return 0;
    }
    if (conf->read_port != 0 && conf->read_inode == fi.st_ino && conf->read_device == fi.st_dev
        && conf->read_changed.tv_sec == fi.st_mtim.tv_sec && conf->read_changed.tv_nsec == fi.st_mtim.tv_nsec)
    {
        return conf->read_port;
    }
    conf->read_port = 0;

    fd = ngx_open_file(conf->port_file.data, NGX_FILE_RDONLY, NGX_FILE_OPEN, 0);
    if (fd == NGX_INVALID_FILE) {
        return 0;
    }
    if (ngx_fd_info(fd, &fi) == NGX_FILE_ERROR) {
        ngx_close_file(fd);
        return 0;
    }
    n = read(fd, digits, sizeof(digits));
    ngx_close_file(fd);
    while (n > 0 && (digits[n - 1] == '\n' || digits[n - 1] == ' ')) {
        n--;
    }
    if (n <= 0) {
        return 0;
    }
    port = ngx_atoi(digits, (size_t) n);
    if (port < 1 || port > 65535) {
        ngx_log_error(NGX_LOG_ERR, log, 0, "\"%V\" names no port", &conf->port_file);
        return 0;
    }
    /* What was read is known by the status of the descriptor it was read from. */
    conf->read_inode = fi.st_ino;
    conf->read_device = fi.st_dev;
    conf->read_changed = fi.st_mtim;
    conf->read_port = (in_port_t) port;
    return conf->read_port;
}

static ngx_int_t
ngx_http_plix_app_get(ngx_peer_connection_t *pc, void *data)
{
    ngx_http_plix_app_peer_data_t  *pd = data;
    ngx_int_t                       rc;
    in_port_t                       port;
    ngx_event_get_peer_pt           get;

    rc = pd->original_get(pc, pd->data);
    /* NGX_DONE: a kept connection, checked when it was made. */
    if (rc != NGX_OK) {
        return rc;
    }

    port = ngx_http_plix_app_current_port(pd->conf, pc->log);
    if (port == 0) {
        ngx_log_error(NGX_LOG_INFO, pc->log, 0, "the app is not running (no port in \"%V\")",
                      &pd->conf->port_file);
        return NGX_DECLINED;
    }
    if (ngx_inet_get_port(pd->conf->target) != port) {
        ngx_inet_set_port(pd->conf->target, port);
        pd->conf->target_name->len = ngx_sock_ntop(pd->conf->target, pd->conf->target_length,
                                                   pd->conf->target_name->data, NGX_SOCKADDR_STRLEN, 1);
    }
    pc->sockaddr = pd->conf->target;
    ngx_memcpy(&pd->connected, pd->conf->target, pd->conf->target_length);

    /* nginx's own connect, on the peer just chosen. */
    get = pc->get;
    pc->get = ngx_http_plix_app_chosen;
    rc = ngx_event_connect_peer(pc);
    pc->get = get;

    if (rc == NGX_AGAIN) {
        pc->connection->send_chain = ngx_http_plix_app_checked_send_chain;
        return NGX_AGAIN;
    }
    if (rc != NGX_OK) {
        return rc;
    }
    if (ngx_http_plix_app_check(pc->connection, &pd->connected.sockaddr) != NGX_OK) {
        ngx_close_connection(pc->connection);
        pc->connection = NULL;
        return NGX_DECLINED;
    }
    /* Connected and checked: nginx sends the request now, as on a kept connection. */
    return NGX_DONE;
}

static void
ngx_http_plix_app_free(ngx_peer_connection_t *pc, void *data, ngx_uint_t state)
{
    ngx_http_plix_app_peer_data_t  *pd = data;

    pd->original_free(pc, pd->data, state);
}

#if (NGX_HTTP_SSL)

static ngx_int_t
ngx_http_plix_app_set_session(ngx_peer_connection_t *pc, void *data)
{
    ngx_http_plix_app_peer_data_t  *pd = data;

    return pd->original_set_session(pc, pd->data);
}

static void
ngx_http_plix_app_save_session(ngx_peer_connection_t *pc, void *data)
{
    ngx_http_plix_app_peer_data_t  *pd = data;

    pd->original_save_session(pc, pd->data);
}

#endif

static ngx_int_t
ngx_http_plix_app_init_peer(ngx_http_request_t *r, ngx_http_upstream_srv_conf_t *us)
{
    ngx_http_plix_app_srv_conf_t   *conf;
    ngx_http_plix_app_peer_data_t  *pd;

    conf = ngx_http_conf_upstream_srv_conf(us, ngx_http_plix_app_module);
    pd = ngx_palloc(r->pool, sizeof(ngx_http_plix_app_peer_data_t));
    if (pd == NULL) {
        return NGX_ERROR;
    }
    if (conf->original_init_peer(r, us) != NGX_OK) {
        return NGX_ERROR;
    }
    pd->conf = conf;
    pd->data = r->upstream->peer.data;
    pd->original_get = r->upstream->peer.get;
    pd->original_free = r->upstream->peer.free;
    r->upstream->peer.data = pd;
    r->upstream->peer.get = ngx_http_plix_app_get;
    r->upstream->peer.free = ngx_http_plix_app_free;
#if (NGX_HTTP_SSL)
    pd->original_set_session = r->upstream->peer.set_session;
    pd->original_save_session = r->upstream->peer.save_session;
    r->upstream->peer.set_session = ngx_http_plix_app_set_session;
    r->upstream->peer.save_session = ngx_http_plix_app_save_session;
#endif
    return NGX_OK;
}

static ngx_int_t
ngx_http_plix_app_init_upstream(ngx_conf_t *cf, ngx_http_upstream_srv_conf_t *us)
{
    ngx_http_plix_app_srv_conf_t  *conf;
    ngx_http_upstream_rr_peers_t  *peers;
    u_char                        *name;

    conf = ngx_http_conf_upstream_srv_conf(us, ngx_http_plix_app_module);
    if (conf->original_init_upstream(cf, us) != NGX_OK) {
        return NGX_ERROR;
    }
    /* The round robin's peers, under keepalive's or not: one server, whose port this module sets. */
    peers = us->peer.data;
    if (peers == NULL || peers->number != 1 || peers->next != NULL
        || (peers->peer[0].sockaddr->sa_family != AF_INET && peers->peer[0].sockaddr->sa_family != AF_INET6))
    {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "plix_app_port needs exactly one server, an IPv4 or IPv6 address, in its upstream");
        return NGX_ERROR;
    }
    conf->target = peers->peer[0].sockaddr;
    conf->target_length = peers->peer[0].socklen;
    conf->target_name = &peers->peer[0].name;
    name = ngx_pnalloc(cf->pool, NGX_SOCKADDR_STRLEN);
    if (name == NULL) {
        return NGX_ERROR;
    }
    conf->target_name->len = ngx_sock_ntop(conf->target, conf->target_length, name, NGX_SOCKADDR_STRLEN, 1);
    conf->target_name->data = name;
    conf->original_init_peer = us->peer.init;
    us->peer.init = ngx_http_plix_app_init_peer;
    return NGX_OK;
}

static ngx_int_t
ngx_http_plix_app_log_due_variable(ngx_http_request_t *r, ngx_http_variable_value_t *v, uintptr_t data)
{
    ngx_http_upstream_srv_conf_t  *uscf;
    ngx_http_plix_app_srv_conf_t  *conf;

    *v = ngx_http_variable_true_value;
    v->no_cacheable = 1;
    /* An upstream found by its name (a variable proxy_pass gives none for a bare address): ours when it has a
     * port file. */
    uscf = r->upstream ? r->upstream->upstream : NULL;
    if (uscf == NULL || uscf->srv_conf == NULL) {
        return NGX_OK;
    }
    conf = ngx_http_conf_upstream_srv_conf(uscf, ngx_http_plix_app_module);
    if (conf == NULL || conf->port_file.data == NULL) {
        return NGX_OK;
    }
    if (conf->logged_at == ngx_time()) {
        v->len = 0;
        return NGX_OK;
    }
    conf->logged_at = ngx_time();
    return NGX_OK;
}

static ngx_http_output_body_filter_pt  ngx_http_plix_app_next_body_filter;

/* The request's answer comes unbuffered from one of this module's upstreams, which is still connected and has
 * not sent all it announced. */
static ngx_uint_t
ngx_http_plix_app_answer_coming(ngx_http_request_t *r)
{
    ngx_http_upstream_t           *u = r->upstream;
    ngx_http_plix_app_srv_conf_t  *conf;

    if (u == NULL || r != r->main || u->buffering || !u->header_sent || u->upgrade || u->peer.connection == NULL
        || u->length == 0 || u->upstream == NULL || u->upstream->srv_conf == NULL)
    {
        return 0;
    }
    conf = ngx_http_conf_upstream_srv_conf(u->upstream, ngx_http_plix_app_module);
    return conf != NULL && conf->port_file.data != NULL;
}

/* What is held goes on, ahead of in; with flush, to the client now, through every filter that keeps bytes back. */
static ngx_int_t
ngx_http_plix_app_release(ngx_http_request_t *r, ngx_http_plix_app_ctx_t *ctx, ngx_chain_t *in, ngx_uint_t flush)
{
    ngx_uint_t  pieces = ctx->holding_pieces;

    ctx->holding = 0;
    ctx->holding_pieces = 0;
    if (ctx->timer.timer_set) {
        ngx_del_timer(&ctx->timer);
    }
    if (!pieces && !flush) {
        return ngx_http_plix_app_next_body_filter(r, in);
    }
    /* The flush goes on the pieces themselves: a filter that waits for more of a pattern lets a piece go only
     * when the piece says so. */
    if (pieces) {
        ctx->held->flush = flush;
        ctx->link.buf = ctx->held;
    } else {
        ctx->link.buf = &ctx->flush;
    }
    ctx->link.next = in;
    return ngx_http_plix_app_next_body_filter(r, &ctx->link);
}

static void
ngx_http_plix_app_held_timeout(ngx_event_t *ev)
{
    ngx_http_plix_app_ctx_t   *ctx = ev->data;
    ngx_http_request_t        *r = ctx->request;
    ngx_connection_t          *c = r->connection;
    ngx_http_core_loc_conf_t  *clcf;
    ngx_int_t                  rc;

    /* Gone since with an internal redirect, or with an upstream that ended without its end passing here (the
     * client went, or timed out). */
    if (ngx_http_get_module_ctx(r, ngx_http_plix_app_module) != ctx || !ctx->holding
        || !ngx_http_plix_app_answer_coming(r))
    {
        return;
    }
    rc = ngx_http_plix_app_release(r, ctx, NULL, 1);
    if (rc == NGX_ERROR) {
        ngx_http_finalize_request(r, NGX_ERROR);
    } else if (c->buffered) {
        /* The rest goes when the client takes more, as nginx sends the rest of any unbuffered answer. */
        clcf = ngx_http_get_module_loc_conf(r, ngx_http_core_module);
        if (ngx_handle_write_event(c->write, clcf->send_lowat) != NGX_OK) {
            ngx_http_finalize_request(r, NGX_ERROR);
        } else if (c->write->active && !c->write->ready && !c->write->timer_set) {
            ngx_add_timer(c->write, clcf->send_timeout);
        }
    }
    ngx_http_run_posted_requests(c);
}

static void
ngx_http_plix_app_ctx_cleanup(void *data)
{
    ngx_http_plix_app_ctx_t  *ctx = data;

    if (ctx->timer.timer_set) {
        ngx_del_timer(&ctx->timer);
    }
}

static ngx_int_t
ngx_http_plix_app_body_filter(ngx_http_request_t *r, ngx_chain_t *in)
{
    ngx_http_plix_app_ctx_t  *ctx;
    ngx_pool_cleanup_t       *cleanup;
    ngx_chain_t              *cl;
    ngx_buf_t                *b;
    size_t                    size;
    ngx_uint_t                flush;

    ctx = ngx_http_get_module_ctx(r, ngx_http_plix_app_module);
    if (ctx == NULL && (in == NULL || !ngx_http_plix_app_answer_coming(r))) {
        return ngx_http_plix_app_next_body_filter(r, in);
    }

    /* Pieces of the app's answer as the upstream passes them on, each with a flush; its end, or anything in a
     * file, goes at once. */
    size = 0;
    flush = 0;
    for (cl = in; cl; cl = cl->next) {
        b = cl->buf;
        if (b->last_buf || b->last_in_chain || b->sync || (!ngx_buf_special(b) && !ngx_buf_in_memory_only(b))) {
            flush = 0;
            break;
        }
        flush |= b->flush;
        if (!ngx_buf_special(b)) {
            size += b->last - b->pos;
        }
    }
    /* A client that has not taken what it was sent gets the rest as nginx sends it. */
    if (!flush || r->connection->buffered || !ngx_http_plix_app_answer_coming(r)) {
        return ctx != NULL ? ngx_http_plix_app_release(r, ctx, in, 0) : ngx_http_plix_app_next_body_filter(r, in);
    }

    if (ctx == NULL) {
        ctx = ngx_pcalloc(r->pool, sizeof(ngx_http_plix_app_ctx_t));
        cleanup = ngx_pool_cleanup_add(r->pool, 0);
        if (ctx == NULL || cleanup == NULL) {
            return NGX_ERROR;
        }
        ctx->request = r;
        ctx->timer.handler = ngx_http_plix_app_held_timeout;
        ctx->timer.data = ctx;
        ctx->timer.log = r->connection->log;
        /* A worker that shuts down does not wait for it: the upstream's own timer keeps the request. */
        ctx->timer.cancelable = 1;
        ctx->flush.flush = 1;
        cleanup->handler = ngx_http_plix_app_ctx_cleanup;
        cleanup->data = ctx;
        ngx_http_set_ctx(r, ctx, ngx_http_plix_app_module);
    }

    if (size > 0) {
        if (!ctx->holding_pieces) {
            /* The copy passed on last is still the client's: these go on behind it. */
            if (ctx->held != NULL && ctx->held->pos != ctx->held->last) {
                return ngx_http_plix_app_release(r, ctx, in, 0);
            }
            if (ctx->held == NULL) {
                ctx->held = ngx_create_temp_buf(r->pool, NGX_HTTP_PLIX_APP_HOLD_SIZE);
                if (ctx->held == NULL) {
                    return NGX_ERROR;
                }
            }
            ctx->held->pos = ctx->held->start;
            ctx->held->last = ctx->held->start;
        }
        if ((size_t) (ctx->held->end - ctx->held->last) < size) {
            return ngx_http_plix_app_release(r, ctx, in, 0);
        }
        /* Copied, the pieces are the upstream's again at once, as when the client took them. */
        for (cl = in; cl; cl = cl->next) {
            b = cl->buf;
            if (!ngx_buf_special(b)) {
                ctx->held->last = ngx_cpymem(ctx->held->last, b->pos, b->last - b->pos);
                b->pos = b->last;
            }
        }
        ctx->holding_pieces = 1;
    }
    ctx->holding = 1;
    if (!ctx->timer.timer_set) {
        ngx_add_timer(&ctx->timer, NGX_HTTP_PLIX_APP_HOLD_MSEC);
    }
    return NGX_OK;
}

static ngx_int_t
ngx_http_plix_app_init(ngx_conf_t *cf)
{
    ngx_http_plix_app_next_body_filter = ngx_http_top_body_filter;
    ngx_http_top_body_filter = ngx_http_plix_app_body_filter;
    return NGX_OK;
}

static ngx_int_t
ngx_http_plix_app_add_variables(ngx_conf_t *cf)
{
    static ngx_str_t      name = ngx_string("plix_app_log_due");
    ngx_http_variable_t  *variable;

    variable = ngx_http_add_variable(cf, &name, NGX_HTTP_VAR_NOCACHEABLE);
    if (variable == NULL) {
        return NGX_ERROR;
    }
    variable->get_handler = ngx_http_plix_app_log_due_variable;
    return NGX_OK;
}

static void *
ngx_http_plix_app_create_srv_conf(ngx_conf_t *cf)
{
    return ngx_pcalloc(cf->pool, sizeof(ngx_http_plix_app_srv_conf_t));
}

static char *
ngx_http_plix_app_port(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_plix_app_srv_conf_t  *pcf = conf;
    ngx_http_upstream_srv_conf_t  *uscf;
    ngx_str_t                     *value;

    if (pcf->port_file.data != NULL) {
        return "is duplicate";
    }
    value = cf->args->elts;
    /* NUL-terminated for open(): the argument's own end. */
    pcf->port_file = value[1];

    uscf = ngx_http_conf_get_module_srv_conf(cf, ngx_http_upstream_module);
    pcf->original_init_upstream = uscf->peer.init_upstream ? uscf->peer.init_upstream
                                                           : ngx_http_upstream_init_round_robin;
    uscf->peer.init_upstream = ngx_http_plix_app_init_upstream;
    return NGX_CONF_OK;
}
