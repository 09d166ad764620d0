// Routing mode: the server accepts every share itself, as a tunnel server does, and visitors connect to a loopback
// HTTP port where their Host header picks the share that holds that subdomain; a TCP share gets a loopback port of
// its own whose connections become streams of the share.
package main

import (
	"bufio"
	"crypto/rand"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"strings"
	"sync"
)

type router struct {
	mu         sync.Mutex
	enabled    bool
	serverHost string
	http       net.Listener
	shares     map[string]*share
	ports      map[*peer][]net.Listener
	counter    int
}

// A share: its peer and the local host it was authenticated for, which every stream's header names.
type share struct {
	peer *peer
	host string
}

var routes = &router{shares: map[string]*share{}, ports: map[*peer][]net.Listener{}}

func (r *router) on() bool {
	r.mu.Lock()
	defer r.mu.Unlock()
	return r.enabled
}

func (r *router) start(serverHost string) {
	r.mu.Lock()
	if serverHost == "" {
		serverHost = "share.test"
	}
	r.serverHost = serverHost
	if r.http == nil {
		ln, err := net.Listen("tcp", "127.0.0.1:0")
		if err != nil {
			r.mu.Unlock()
			emit(map[string]interface{}{"event": "error", "error": err.Error()})
			return
		}
		r.http = ln
		go r.serveVisitors(ln)
	}
	r.enabled = true
	port := r.http.Addr().(*net.TCPAddr).Port
	r.mu.Unlock()
	emit(map[string]interface{}{"event": "routing", "http": port, "server_host": serverHost})
}

func send(p *peer, v interface{}) {
	b, _ := json.Marshal(v)
	p.mu.Lock()
	defer p.mu.Unlock()
	if p.control != nil {
		p.control.Write(append(b, '\n'))
	}
}

func (r *router) authenticate(p *peer, line string) {
	var m struct {
		Event string                 `json:"event"`
		Data  map[string]interface{} `json:"data"`
	}
	if json.Unmarshal([]byte(line), &m) != nil || m.Event != "authenticate" {
		return
	}
	kind, _ := m.Data["type"].(string)
	if kind == "tcp" {
		ln, err := net.Listen("tcp", "127.0.0.1:0")
		if err != nil {
			return
		}
		r.mu.Lock()
		r.ports[p] = append(r.ports[p], ln)
		r.mu.Unlock()
		port := ln.Addr().(*net.TCPAddr).Port
		go r.serveTCP(p, ln)
		send(p, map[string]interface{}{"event": "authenticated",
			"data": map[string]interface{}{"message": "Shared the port", "shared_port": port}})
		emit(map[string]interface{}{"event": "shared", "type": "tcp", "port": port})
		return
	}
	subdomain, _ := m.Data["subdomain"].(string)
	r.mu.Lock()
	if subdomain == "" {
		r.counter++
		subdomain = fmt.Sprintf("share%d", r.counter)
	}
	if other, taken := r.shares[strings.ToLower(subdomain)]; taken && other.peer != p {
		r.mu.Unlock()
		send(p, map[string]interface{}{"event": "subdomainTaken",
			"data": map[string]interface{}{"message": "The subdomain " + subdomain + " is already in use."}})
		return
	}
	local, _ := m.Data["host"].(string)
	r.shares[strings.ToLower(subdomain)] = &share{peer: p, host: local}
	host := r.serverHost
	r.mu.Unlock()
	send(p, map[string]interface{}{"event": "authenticated",
		"data": map[string]interface{}{"subdomain": subdomain, "server_host": host}})
	emit(map[string]interface{}{"event": "shared", "type": "http", "subdomain": subdomain})
}

func (r *router) forget(p *peer) {
	r.mu.Lock()
	defer r.mu.Unlock()
	for name, q := range r.shares {
		if q.peer == p {
			delete(r.shares, name)
		}
	}
	for _, ln := range r.ports[p] {
		ln.Close()
	}
	delete(r.ports, p)
}

func requestID() string {
	b := make([]byte, 8)
	rand.Read(b)
	return hex.EncodeToString(b)
}

// Copies both ways between a visitor and a stream of the share; the visitor is closed once the share ends the
// stream.
func pipe(visitor net.Conn, head []byte, rest *bufio.Reader, s net.Conn) {
	go func() {
		s.Write(head)
		io.Copy(s, rest)
	}()
	io.Copy(visitor, s)
	s.Close()
	visitor.Close()
}

func (r *router) serveVisitors(ln net.Listener) {
	for {
		c, err := ln.Accept()
		if err != nil {
			return
		}
		go func(c net.Conn) {
			in := bufio.NewReaderSize(c, 65536)
			var lines []string
			host := ""
			for {
				line, err := in.ReadString('\n')
				if err != nil {
					c.Close()
					return
				}
				if line == "\r\n" || line == "\n" {
					break
				}
				lines = append(lines, strings.TrimRight(line, "\r\n"))
				if i := strings.Index(line, ":"); i > 0 && strings.EqualFold(strings.TrimSpace(line[:i]), "Host") {
					host = strings.TrimSpace(line[i+1:])
				}
			}
			name := strings.ToLower(host)
			if i := strings.LastIndex(name, ":"); i >= 0 {
				name = name[:i]
			}
			subdomain := name
			if i := strings.Index(name, "."); i >= 0 {
				subdomain = name[:i]
			}
			r.mu.Lock()
			sh := r.shares[subdomain]
			r.mu.Unlock()
			if sh == nil || len(lines) == 0 {
				c.Write([]byte("HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\nConnection: close\r\n\r\nNo such share\n"))
				c.Close()
				return
			}
			s, err := sh.peer.session.OpenStream()
			if err != nil {
				c.Close()
				return
			}
			remote := c.RemoteAddr().(*net.TCPAddr).IP.String()
			header, _ := json.Marshal(map[string]interface{}{"type": "http", "host": sh.host, "subdomain": subdomain})
			head := lines[0] + "\r\n"
			for _, l := range lines[1:] {
				head += l + "\r\n"
			}
			head += "x-forwarded-proto: https\r\nx-forwarded-for: " + remote + "\r\nx-ravlin-request-id: " +
				requestID() + "\r\nx-original-host: " + name + "\r\nx-forwarded-host: " + name + "\r\n\r\n"
			emit(map[string]interface{}{"event": "visitor", "subdomain": subdomain, "request": lines[0]})
			pipe(c, append(append(header, '\n'), head...), in, s)
		}(c)
	}
}

func (r *router) serveTCP(p *peer, ln net.Listener) {
	for {
		c, err := ln.Accept()
		if err != nil {
			return
		}
		go func(c net.Conn) {
			s, err := p.session.OpenStream()
			if err != nil {
				c.Close()
				return
			}
			header, _ := json.Marshal(map[string]interface{}{"type": "tcp"})
			pipe(c, append(header, '\n'), bufio.NewReader(c), s)
		}(c)
	}
}
